// Camera-facing textured quads (sprites) for the particle, path and paint
// sections: the view's right and up directions, quads written into one
// vertex array and drawn in one batch, and the small fixed sprite set that
// "pathway" and "paintex" share.
#pragma once

#include "gfx/texture.h"
#include "models/vecmath.h"

#include <cstddef>
#include <vector>

// Interleaved: position, texture coordinates, colour.
struct sprite_vertex {
    float x, y, z;
    float s, t;
    float r, g, b, a;
};

// The view's right and up directions in the space of the current modelview
// (its first two rows).
struct billboard_axes {
    vec3 right, up;
};
billboard_axes billboard_axes_current();

// Four vertices: p - r + u, p + r + u, p + r - u, p - r - u, with the texture
// coordinates given for each corner and one colour.
inline void sprite_quad(sprite_vertex *out, const double *p, const vec3 &r, const vec3 &u,
                        const float (&coords)[4][2], const float *colour)
{
    const double sx[4] = {-1, 1, 1, -1}, sy[4] = {1, 1, -1, -1};
    for (int k = 0; k < 4; k++) {
        sprite_vertex &v = out[k];
        v.x = (float)(p[0] + sx[k] * r.x + sy[k] * u.x);
        v.y = (float)(p[1] + sx[k] * r.y + sy[k] * u.y);
        v.z = (float)(p[2] + sx[k] * r.z + sy[k] * u.z);
        v.s = coords[k][0];
        v.t = coords[k][1];
        v.r = colour[0];
        v.g = colour[1];
        v.b = colour[2];
        v.a = colour[3];
    }
}

// Texture coordinates (0, 0), (1, 0), (1, 1), (0, 1) on the corners in order.
inline constexpr float sprite_coords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// `count` vertices from `first` as GL_QUADS in one call, with the bound
// texture; the colour is left at the last vertex's.
void sprite_vertices_draw(const sprite_vertex *vertices, size_t first, size_t count);

struct sprite_item {
    int active;
    int texture_number;
    float position[3];
    float velocity[3];
    float acceleration[3];
    float life;
    float tint[4];
};
static_assert(sizeof(sprite_item) == 64, "a sprite item is 64 bytes");

struct sprite_set {
    std::vector<sprite_item> items;   // fixed at creation, zero-filled
    std::vector<texture_ref> textures;   // items name them by number
    float size = 0;                   // half the edge of every quad
    // vertex array and texture runs of one draw, kept to be filled again
    std::vector<sprite_vertex> vertices;
    std::vector<std::pair<size_t, int>> runs;   // first vertex, slot
};

void sprite_set_new(sprite_set *set, int count, float size);
void sprite_set_upload(sprite_set *set);
// Moves, ages and fades every active item by dt seconds.
void sprite_set_update(float dt, sprite_set *set);
// Every active item as a quad facing the view, depth writes off.
void sprite_set_draw(sprite_set *set);
