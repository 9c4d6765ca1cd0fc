// Sprites and lines along splines: "pathway" (a trail of drifting sprites),
// "ray" (jagged glowing lightning) and "paintex" (a picture painted on from
// left to right by a column of brush sprites).
#pragma once

#include "sections/images.h"
#include "sections/sprites.h"

#include <cstdint>
#include <vector>

// A pathway never holds more sprites than this (more would be laid closer
// together than any frame can show); a longer trail is cut with a warning.
constexpr int PATHWAY_MAX_SPRITES = 1000000;
// A ray has at most this many segments; the shape spline's ray count and
// glow width are held to these.
constexpr int RAY_MAX_SEGMENTS = 100000;
constexpr int RAY_MAX_COUNT = 1000;
constexpr float RAY_MAX_WIDTH = 1024;

struct pathway_vars {
    float head[3] = {};
    int texture = -1;               // held by the set
    float last_time = 0;
    float colour[3] = {};
    float rate = 0;
    sprite_set set;
};

// Lays the sprites whose times (0, 1/rate, 2/rate, ...) `now` has reached
// and that are not out yet, at the path's place at their time.
void pathway_emit(pathway_vars *d, float now);

struct ray_vars {
    float ray_start[3] = {}, ray_end[3] = {};
    float ray_color[3] = {};
    int segments = 0;
    float jitter_amplitude = 0;
    float width = 0;
    uint8_t pinned = 0;
    float regen_chance = 0;
    std::vector<float> jitter;      // segments + 1 offsets of three floats
    int ray_count = 0;
    std::vector<float> points;      // this frame's rays: segments + 1 points of three floats each
};

// The glow passes of a segment: line width and alpha, wide and faint first.
struct ray_pass {
    float width, alpha;
};
std::vector<ray_pass> ray_passes(float width);

struct paint_vars {
    sprite_set set;
    image_quad quad;
    texture_ref image;
};

void pathway_load();
void pathway_init();
void pathway_advance();
void pathway_run();
void pathway_release();
void ray_load();
void ray_advance();
void ray_run();
void ray_release();
void paintex_load();
void paintex_init();
void paintex_run();
void paintex_release();
