// Screen-space drawing shared by the sections, and the engine's bitmap font
// with the frame-rate and timing displays.
#pragma once

#include "gfx/font_charset.h"

#include <string>
#include <vector>

// An orthographic projection with the given bounds (by default the render
// viewport spans 0..1 on both axes, origin at the lower left) and an identity
// model-view. Pushes both matrices; pair with ortho_end.
void ortho_begin(double left = 0, double right = 1, double bottom = 0, double top = 1);
void ortho_end();
// One textured quad in the plane z = 0: four corners in drawing order, each
// with its texture coordinates.
void draw_quad(const float corners[4][2], const float tex_coords[4][2]);
// The unit square (the whole viewport under the default ortho_begin), and the
// texture coordinates that show a picture upright on a quad in that order.
inline constexpr float quad_unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
inline constexpr float quad_upright[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
void draw_screen_quad();
void draw_debug_axes();

struct font {
    const char *path = nullptr;
    const char *charset = nullptr;   // the character drawn by atlas cell i is charset[i]
    int texture = -1;
    int columns = 16, rows = 16;
    float x = 0, y = 0;              // pen, window pixels from the top left
    float glyph_size = 0;
    float spacing = 1;
    float red = 1, green = 1, blue = 1, alpha = 1;
};

constexpr int FONT_TEXT_SIZE = 256;
extern font overlay_font;

void font_load(font *out, const char *charset, int columns, int rows, const char *path);
void font_print(font f, const char *format, ...) __attribute__((format(printf, 2, 3)));
void font_draw_char(font f, char c);

// The name the timing display gives a play state.
const char *play_state_name(int state);
// What the timing display shows of the sound system.
struct overlay_sound {
    float cpu_usage;   // percent
    int channels;
};
// The timing display's text for the current state.
void overlay_info_text(char *out, int size, overlay_sound sound);

void overlay_fps();
void overlay_info(overlay_sound sound);

// Lines of trouble (one text each, wrapped to at most three lines, nine in
// all) in a dark box across the bottom of the frame, in the overlay font.
void error_box_draw(const std::vector<std::string> &texts);
