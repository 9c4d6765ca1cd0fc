// 2D helpers, the overlay font and the two on-screen displays.
#include "gfx/draw2d.h"

#include "gfx/texture.h"
#include "core/demo.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// Immediate-mode drawing in screen space: matrix set-up for flat drawing, a few quads, and text in
// which each character is a textured square cut from an atlas. font_load fills a font record;
// font_print formats a string, sets up a pixel projection and hands the characters to
// font_draw_char, moving the pen between them. The two timing displays and the error box build
// their text from demo_state or the caller's strings and go through font_print with overlay_font,
// so that font has to be loaded before they show anything. Drawing relies on texturing being on by
// default and puts it back on after untextured shapes.
static_assert(sizeof overlay_charset == FONT_CHARSET_SIZE + 1, "the atlas table has 167 cells");

font overlay_font;

void ortho_begin(double left, double right, double bottom, double top)
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(left, right, bottom, top, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

// Leaves the model-view matrix selected, as ortho_begin does, so callers can go on transforming
// without choosing a mode.
void ortho_end()
{
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void draw_quad(const float corners[4][2], const float tex_coords[4][2])
{
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2f(tex_coords[i][0], tex_coords[i][1]);
        glVertex2f(corners[i][0], corners[i][1]);
    }
    glEnd();
}

void draw_screen_quad()
{
    glBegin(GL_QUADS);
    // Reaches 0.005 past the unit square on each side, so rounding at the viewport's edge cannot
    // leave an uncovered row or column.
    glVertex2f(-0.005f, -0.005f);
    glVertex2f(1.005f, -0.005f);
    glVertex2f(1.005f, 1.005f);
    glVertex2f(-0.005f, 1.005f);
    glEnd();
}

void draw_debug_axes()
{
    // Needs both the debug and the timing flag. Afterwards line width 1, texturing on and white
    // are set outright, not restored from what the caller had.
    if (!demo_state.debug || !demo_state.timing)
        return;
    glDisable(GL_TEXTURE_2D);
    glLineWidth(3);
    glBegin(GL_LINES);
    glColor4f(1, 0, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(1, 0, 0);
    glColor4f(0, 1, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 1, 0);
    glColor4f(0, 0, 1, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 0, 1);
    glEnd();
    glLineWidth(1);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
}

void font_load(font *out, const char *charset, int columns, int rows, const char *path)
{
    // Both pointers are kept, not copied: the path and the character table must outlive the font.
    out->path = path;
    out->charset = charset;
    out->texture = tex_load_flagged(path, TEX_NO_MIPMAP | TEX_CLAMP);
    out->x = out->y = 0;
    out->columns = columns;
    out->rows = rows;
    const texture *atlas = tex_get(out->texture);
    // A cell is as wide as the atlas divided by its columns: 256 texels in 16 columns give glyphs
    // of 16 pixels. Without a texture record the size is 0.
    int atlas_width = atlas ? atlas->width : 0;
    out->glyph_size = (float)atlas_width / (float)columns;
    out->spacing = 1;
    out->red = out->green = out->blue = out->alpha = 1;
}

void font_draw_char(font f, char c)
{
    if (c == '\0' || !f.charset)
        return;
    // A linear search in which the first match wins: '-' stands in cells 13 and 63 of the overlay
    // table and is drawn from 13. A character not in the table draws nothing.
    int i = 0;
    while (f.charset[i] && f.charset[i] != c)
        i++;
    if (!f.charset[i])
        return;
    // With the 16 by 16 overlay atlas, 'A' is entry 33: column 1, row 2, so s runs from 0.0625 to
    // 0.125 and t from 0.125 to 0.1875.
    int col = i % f.columns;
    int row = (i / f.rows) % f.rows;
    float s0 = (float)col / (float)f.columns, s1 = s0 + 1.0f / (float)f.columns;
    float t0 = (float)row / (float)f.rows, t1 = t0 + 1.0f / (float)f.rows;
    glPushMatrix();
    glTranslatef(f.x, f.y, 0);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(0, 0);
    glTexCoord2f(s0, t1);
    glVertex2f(0, f.glyph_size);
    glTexCoord2f(s1, t1);
    glVertex2f(f.glyph_size, f.glyph_size);
    glTexCoord2f(s1, t0);
    glVertex2f(f.glyph_size, 0);
    glEnd();
    glPopMatrix();
}

// The font comes by value, so the moving pen and any colour change stay in this call and the
// caller's font keeps its start position. The text is cut to 255 characters. On return blending is
// off and the current colour is still the font's.
void font_print(font f, const char *format, ...)
{
    if (!format || f.texture < 0)
        return;
    char text[FONT_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);

    glEnable(GL_BLEND);
    // Additive blending: black texels of the atlas add nothing, so the glyph cells need no alpha
    // mask.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    tex_bind(f.texture);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are swapped to put y = 0 at the top of the window, which is why a new line
    // adds to y.
    glOrtho(0, demo_state.gl_width, demo_state.gl_height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(f.red, f.green, f.blue, f.alpha);
    const float advance = f.glyph_size * f.spacing;
    for (const char *p = text; *p; p++) {
        if (*p == '\n') {
            // The newline still passes through the advance below, which takes the pen from minus
            // one glyph to 0 at spacing 1. A new line thus starts at the window's left edge, not
            // at the x the text began with.
            f.x = -f.glyph_size;
            f.y += f.glyph_size;
        }
        font_draw_char(f, *p);
        f.x += advance;
    }
    glDisable(GL_BLEND);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

// The flags are tested as bits, so pause combines with either direction; rewind wins if both
// directions are set.
const char *play_state_name(int state)
{
    if (state & PLAY_PAUSED)
        return (state & PLAY_REWIND) ? "paused - RW" : (state & PLAY_FORWARD) ? "paused - FF" : "paused";
    return (state & PLAY_REWIND) ? "play - RW" : (state & PLAY_FORWARD) ? "play - FF" : "play";
}

void overlay_info_text(char *out, int size, overlay_sound sound)
{
    const demo_state_t &d = demo_state;
    std::snprintf(out, (size_t)size, "fps %.0f\n%d - %.1f/%.1f\nsound %0.1f%% chan %d\ntexmem %.2fM\n%s",
                  d.fps_value, (int)d.frame_count, d.time, d.demo_end, sound.cpu_usage, sound.channels,
                  tex_memory_total() * (1.0 / 1048576), play_state_name(d.play_state));
}

void overlay_fps()
{
    font_print(overlay_font, "fps %.0f", demo_state.fps_value);
}

void overlay_info(overlay_sound sound)
{
    char text[FONT_TEXT_SIZE];
    overlay_info_text(text, sizeof text, sound);
    // Passed as an argument, not as the format: the text holds a percent sign after the sound
    // figure, which would be read as a conversion.
    font_print(overlay_font, "%s", text);
}

void error_box_draw(const std::vector<std::string> &texts)
{
    if (texts.empty() || overlay_font.texture < 0)
        return;
    const float width = (float)demo_state.gl_width, height = (float)demo_state.gl_height;
    // Small enough for about fifty characters a line; each error takes up
    // to three lines, the box at most nine.
    font f = overlay_font;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A window 1024 wide asks for 19.7 and gets 16 from a 16-pixel overlay font.
    f.glyph_size = std::clamp(width / 52, 8.0f, std::max(8.0f, overlay_font.glyph_size));
    const float size = f.glyph_size;
    // That case at spacing 1 fits 1024 / 16 - 1 = 63 characters. The minimum of 8 keeps fit - 3
    // positive and lets each pass take more than the two spaces of indent it adds, so the text
    // shrinks.
    const size_t fit = (size_t)std::max(8.0f, width / (size * f.spacing) - 1);
    std::vector<std::string> lines;
    for (std::string text : texts) {
        for (int part = 0; part < 3 && !text.empty(); part++) {
            // The third line is the last one allowed, so longer text ends in dots and still fills
            // exactly fit characters.
            if (part == 2 && text.size() > fit)
                text = text.substr(0, fit - 3) + "...";
            lines.push_back(text.substr(0, fit));
            text = text.size() > fit ? "  " + text.substr(fit) : "";
        }
    }
    if (lines.size() > 9)
        lines.resize(9);
    // One extra line of height is split into half a line above and below the text: at height 480,
    // size 16 and two lines, the box starts at 432 and the lines at 440 and 456.
    const float top = height - size * ((float)lines.size() + 1);

    // A dark box across the bottom of the frame.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // With texturing on, the box would be tinted by whatever texture is bound; with the depth test
    // on, the scene could hide it.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.25f, 0, 0, 0.9f);
    glBegin(GL_QUADS);
    glVertex2f(0, top);
    glVertex2f(width, top);
    glVertex2f(width, height);
    glVertex2f(0, height);
    glEnd();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    f.red = 1;
    f.green = 0.9f;
    f.blue = 0.6f;
    f.alpha = 1;
    for (size_t i = 0; i < lines.size(); i++) {
        f.x = size * 0.5f;
        f.y = top + size * (0.5f + (float)i);
        font_print(f, "%s", lines[i].c_str());
    }
    // font_print leaves its text colour current, which would tint textured drawing that follows.
    glColor4f(1, 1, 1, 1);
}
