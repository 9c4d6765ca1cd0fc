// Sprites: quads facing the view, gathered into one vertex array per draw.
#include "sections/sprites.h"

#include <GL/glew.h>

// Each draw takes the view's right and up from the modelview matrix, turns the active items into
// quads in item order, and draws each stretch of items sharing a texture with one call. GL stores
// the matrix by columns, so its first two rows are elements 0, 4, 8 and 1, 5, 9. A set is created
// first and given its textures afterwards, because sprite_set_new empties the texture list.
billboard_axes billboard_axes_current()
{
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    return {{m[0], m[4], m[8]}, {m[1], m[5], m[9]}};
}

void sprite_vertices_draw(const sprite_vertex *vertices, size_t first, size_t count)
{
    // Also keeps first + count - 1 below from naming a vertex that does not exist.
    if (count == 0)
        return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(sprite_vertex), &vertices->x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(sprite_vertex), &vertices->s);
    glColorPointer(4, GL_FLOAT, sizeof(sprite_vertex), &vertices->r);
    glDrawArrays(GL_QUADS, (GLint)first, (GLsizei)count);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // The colour array leaves the current colour undefined: the last vertex's.
    const sprite_vertex &last = vertices[first + count - 1];
    glColor4f(last.r, last.g, last.b, last.a);
}

void sprite_set_new(sprite_set *set, int count, float size)
{
    set->items.assign(count > 0 ? (size_t)count : 0, sprite_item{});
    set->textures.clear();
    set->size = size;
}

void sprite_set_upload(sprite_set *set)
{
    for (const texture_ref &t : set->textures)
        tex_upload(t.slot, 1);
}

void sprite_set_update(float dt, sprite_set *set)
{
    for (sprite_item &it : set->items) {
        if (!it.active)
            continue;
        // The position moves with the old velocity: with velocity 2, acceleration 1 and dt 0.5 it
        // gains 1, then the velocity becomes 2.5.
        for (int k = 0; k < 3; k++) {
            it.position[k] += it.velocity[k] * dt;
            it.velocity[k] += it.acceleration[k] * dt;
        }
        it.life -= dt;
        if (it.life < 0)
            it.active = 0;
        it.tint[3] -= dt / it.life;
    }
}

void sprite_set_draw(sprite_set *set)
{
    const billboard_axes axes = billboard_axes_current();
    vec3 r, u;
    vec3_scale(&axes.right, set->size, &r);
    vec3_scale(&axes.up, set->size, &u);

    set->vertices.clear();
    set->runs.clear();
    int bound = -1;
    for (const sprite_item &it : set->items) {
        if (!it.active)
            continue;
        const int n = it.texture_number;
        const int slot = n >= 0 && (size_t)n < set->textures.size() ? set->textures[(size_t)n].slot : -1;
        // Slots 5, 5, 7, 5 make three runs. The test for an empty list is needed because a first
        // slot of -1 equals the starting value of bound.
        if (set->runs.empty() || slot != bound) {
            set->runs.emplace_back(set->vertices.size(), slot);
            bound = slot;
        }
        const double p[3] = {it.position[0], it.position[1], it.position[2]};
        const size_t at = set->vertices.size();
        set->vertices.resize(at + 4);
        sprite_quad(&set->vertices[at], p, r, u, sprite_coords, it.tint);
    }

    // Sprites still test depth but do not write it, so one does not hide another drawn after it.
    glDepthMask(GL_FALSE);
    for (size_t i = 0; i < set->runs.size(); i++) {
        const size_t first = set->runs[i].first;
        const size_t end = i + 1 < set->runs.size() ? set->runs[i + 1].first : set->vertices.size();
        tex_bind(set->runs[i].second);
        sprite_vertices_draw(set->vertices.data(), first, end - first);
    }
    glDepthMask(GL_TRUE);
    glColor4f(1, 1, 1, 1);
}
