// Image sections: one textured quad each, filling the viewport, placed in
// the current 3D space or a fixed 2D projection, copied along a second
// spline, or revealed from left to right. A section whose requirements
// failed (debug mode goes on) keeps no private data and draws nothing.
#include "sections/images.h"

#include "gfx/draw2d.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "kernel/demo.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "kernel/spline.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>

namespace {

struct background_data {
    float corners[4][2];
    float tex_coords[4][2];
    int texture;
};

struct image_data {
    image_quad quad;
};

struct image2d_data {
    float corners[4][2];
    float tex_coords[4][2];
    int texture;
    float scale_x, scale_y, rotation, translate_x, translate_y;
};

struct image_matrix_data {
    image_quad quad;
    bool from_buffer;
    bool adjust;
    float adjustment[9];   // scale x y z, rotation x y z, translation x y z
};

struct image_part_data {
    image_quad left, right;
    int texture;
    GLenum wrap_s, wrap_t;
    float from, to;
    float width;
};

section *current() { return demo_state.current_section; }

// Loads a section's picture with the given flags; -1 when it failed.
int picture_load(const section *s, int flags)
{
    return tex_load_flagged(s->strings[0].c_str(), flags);
}

// The render buffer named by a float param, or -1 outside the ten buffers.
int buffer_texture(float param)
{
    int n = (int)param;
    return n >= 0 && n < RTT_BUFFERS ? rtt_buffer[n] : -1;
}

// Blend and alpha test as the section asks; undone by settings_end.
void settings_begin(const section *s, bool alpha_test = true)
{
    if (s->blend) {
        glEnable(GL_BLEND);
        glBlendFunc(s->blend_src, s->blend_dst);
    }
    if (alpha_test && s->alpha) {
        float ref = s->alpha_from;
        if (s->duration > 0)
            ref += (s->alpha_to - s->alpha_from) * s->run_time / s->duration;
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(s->alpha_func, ref);
    }
}

void settings_end(const section *s, bool alpha_test = true)
{
    if (alpha_test && s->alpha)
        glDisable(GL_ALPHA_TEST);
    if (s->blend)
        glDisable(GL_BLEND);
}

// Scale, rotations about x, y, z, then translation, from nine channels.
void transform_srt(const float *v)
{
    glScalef(v[0], v[1], v[2]);
    glRotatef(v[3], 1, 0, 0);
    glRotatef(v[4], 0, 1, 0);
    glRotatef(v[5], 0, 0, 1);
    glTranslatef(v[6], v[7], v[8]);
}

// Translation, rotations about x, y, z, then scale.
void transform_trs(const float *v)
{
    glTranslatef(v[6], v[7], v[8]);
    glRotatef(v[3], 1, 0, 0);
    glRotatef(v[4], 0, 1, 0);
    glRotatef(v[5], 0, 0, 1);
    glScalef(v[0], v[1], v[2]);
}

// Spline values with room for every channel a key file can hold.
struct spline_values {
    float v[SPLINE_MAX_CHANNELS] = {};
};

void flat_quad(const float corners[4][2], const float tex_coords[4][2])
{
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2f(tex_coords[i][0], tex_coords[i][1]);
        glVertex2f(corners[i][0], corners[i][1]);
    }
    glEnd();
}

bool key_held(int key) { return key >= 0 && key < KEY_STATE_SIZE && demo_state.key_state[key]; }

} // namespace

void image_quad_init(image_quad *q, int texture, double w, double h)
{
    q->texture = texture;
    q->rectangle[0] = -w / 2;
    q->rectangle[1] = h / 2;
    q->rectangle[2] = w / 2;
    q->rectangle[3] = -h / 2;
    const double corners[4][3] = {{-w / 2, h / 2, 0}, {w / 2, h / 2, 0}, {w / 2, -h / 2, 0}, {-w / 2, -h / 2, 0}};
    const double coords[4][2] = {{0.01, 0.01}, {0.99, 0.01}, {0.99, 0.99}, {0.01, 0.99}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++)
            q->corners[i][k] = corners[i][k];
        q->tex_coords[i][0] = coords[i][0];
        q->tex_coords[i][1] = coords[i][1];
    }
}

void image_quad_draw(const image_quad *q)
{
    if (q->texture < 0)
        return;
    tex_bind(q->texture);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2d(q->tex_coords[i][0], q->tex_coords[i][1]);
        glVertex3d(q->corners[i][0], q->corners[i][1], q->corners[i][2]);
    }
    glEnd();
}

// --- background --------------------------------------------------------------

void background_load()
{
    section *s = current();
    if (s->string_count != 1) {
        section_error("1 string needed");
        return;
    }
    int slot = picture_load(s, TEX_CLAMP);
    if (slot < 0)
        return;
    s->vars = new background_data{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, slot};
}

void background_run()
{
    section *s = current();
    const background_data *d = static_cast<const background_data *>(s->vars);
    if (!d)
        return;
    glDisable(GL_DEPTH_TEST);
    settings_begin(s);
    ortho_begin();
    tex_bind(d->texture);
    flat_quad(d->corners, d->tex_coords);
    ortho_end();
    settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

// --- image ---------------------------------------------------------------------

void image_load()
{
    section *s = current();
    if (s->string_count != 1) {
        section_error("image: 1 string needed");
        return;
    }
    if (s->spline_count != 1) {
        section_error("image: 1 spline needed");
        return;
    }
    int slot;
    if (s->param_count == 2 && s->params[0] == 1.0f) {
        slot = buffer_texture(s->params[1]);
        if (slot < 0) {
            section_error("image: Invalid texture buffer number: %i", (int)s->params[1]);
            return;
        }
    } else {
        slot = picture_load(s, 0);
        if (slot < 0)
            return;
    }
    image_data *d = new image_data;
    image_quad_init(&d->quad, slot, texture_table[slot]->width, texture_table[slot]->height);
    s->vars = d;
}

void image_run()
{
    section *s = current();
    const image_data *d = static_cast<const image_data *>(s->vars);
    if (!d)
        return;
    glDisable(GL_DEPTH_TEST);
    settings_begin(s);
    glPushMatrix();
    spline_values sv;
    spline_eval(0, s->run_time, sv.v);
    transform_srt(sv.v);
    tex_set_flags(d->quad.texture, TEX_NO_MIPMAP);
    image_quad_draw(&d->quad);
    glPopMatrix();
    settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

// --- image2D -------------------------------------------------------------------

void image2d_load()
{
    section *s = current();
    if (s->string_count != 1) {
        section_error("1 string needed");
        return;
    }
    if (s->spline_count > 1) {
        section_error("Found %i splines, but only needed 1", s->spline_count);
        return;
    }
    int slot = picture_load(s, TEX_NO_MIPMAP);
    if (slot < 0)
        return;
    const texture *t = texture_table[slot];
    const float a = t->file_height > 0 ? (float)t->file_width / (float)t->file_height : 1.0f;
    s->vars = new image2d_data{{{-a / 2, -0.5f}, {a / 2, -0.5f}, {a / 2, 0.5f}, {-a / 2, 0.5f}},
                               {{0, 1}, {1, 1}, {1, 0}, {0, 0}},
                               slot,
                               1,
                               1,
                               0,
                               0,
                               0};
}

namespace {

// The keys that move an image2D without a spline, tested in this order.
void image2d_keys(image2d_data *d)
{
    const float vp_w = (float)screen_viewport.width, vp_h = (float)screen_viewport.height;
    if (key_held(SDLK_h))
        d->translate_y += 5 / (vp_h * d->scale_y);
    if (key_held(SDLK_n))
        d->translate_y -= 5 / (vp_h * d->scale_y);
    if (key_held(SDLK_b))
        d->translate_x -= 5 / (vp_w * d->scale_x);
    if (key_held(SDLK_m))
        d->translate_x += 5 / (vp_w * d->scale_x);
    if (key_held(SDLK_i))
        d->rotation += 1;
    if (key_held(SDLK_k))
        d->rotation -= 1;
    if (key_held(SDLK_u)) {
        d->scale_x += 0.01f;
        d->scale_y += 0.01f;
    }
    if (key_held(SDLK_j)) {
        d->scale_x -= 0.01f;
        d->scale_y -= 0.01f;
    }
    if (key_held(SDLK_r)) {
        d->scale_x = d->scale_y = 1;
        d->rotation = d->translate_x = d->translate_y = 0;
    }
    if (key_held(SDLK_c)) {
        std::printf("%f %f %f %f %f\n", d->scale_x, d->scale_y, d->rotation, d->translate_x, d->translate_y);
        std::fflush(stdout);
        demo_state.key_state[SDLK_c] = 0;
    }
}

} // namespace

void image2d_run()
{
    section *s = current();
    image2d_data *d = static_cast<image2d_data *>(s->vars);
    if (!d)
        return;
    glDisable(GL_DEPTH_TEST);
    settings_begin(s);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-screen_aspect, screen_aspect, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    float p[5];
    if (s->spline_count == 1) {
        spline_values sv;
        spline_eval(0, s->run_time, sv.v);
        for (int i = 0; i < 5; i++)
            p[i] = sv.v[i];
    } else {
        image2d_keys(d);
        p[0] = d->scale_x;
        p[1] = d->scale_y;
        p[2] = d->rotation;
        p[3] = d->translate_x;
        p[4] = d->translate_y;
    }
    glTranslatef(p[3], p[4], 0);
    glRotatef(p[2], 0, 0, 1);
    glScalef(p[0], p[1], 0);
    tex_bind(d->texture);
    flat_quad(d->corners, d->tex_coords);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

// --- imageMatrix ---------------------------------------------------------------

void image_matrix_load()
{
    section *s = current();
    if (s->param_count != 5) {
        section_error("imageMatrix: 5 params needed");
        return;
    }
    if (s->string_count != 1) {
        section_error("imageMatrix: 1 string needed");
        return;
    }
    if (s->spline_count != 2) {
        section_error("imageMatrix: 2 splines needed");
        return;
    }
    image_matrix_data *d = new image_matrix_data{};
    if (s->params[1] == 0.0f) {
        int slot = picture_load(s, TEX_NO_MIPMAP | TEX_CLAMP);
        if (slot < 0) {
            delete d;
            return;
        }
        image_quad_init(&d->quad, slot, texture_table[slot]->file_width, texture_table[slot]->file_height);
    } else if (s->params[1] == 1.0f) {
        int slot = buffer_texture(s->params[2]);
        if (slot < 0) {
            delete d;
            section_error("imageMatrix: Invalid texture buffer number: %i", (int)s->params[2]);
            return;
        }
        d->from_buffer = true;
        image_quad_init(&d->quad, slot, texture_table[slot]->width, texture_table[slot]->height);
    } else {
        delete d;
        section_error("imageMatrix: Invalid value for texture or buffer usage selection");
        return;
    }
    d->adjust = s->params[4] == 1.0f;
    s->vars = d;
}

namespace {

void image_matrix_adjust(image_matrix_data *d)
{
    static constexpr int digit_keys[9] = {SDLK_1, SDLK_2, SDLK_3, SDLK_4, SDLK_5, SDLK_6, SDLK_7, SDLK_8, SDLK_9};
    static constexpr float steps[9] = {0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 9; i++) {
        if (!key_held(digit_keys[i]))
            continue;
        if (key_held(SDLK_q))
            d->adjustment[i] += steps[i];
        if (key_held(SDLK_a))
            d->adjustment[i] -= steps[i];
    }
    if (key_held(SDLK_r))
        for (float &a : d->adjustment)
            a = 0;
    if (!key_held(SDLK_LALT)) {
        demo_state.key_state[SDLK_q] = 0;
        demo_state.key_state[SDLK_a] = 0;
    }
}

void image_matrix_transform(image_matrix_data *d, int index)
{
    const section *s = demo_state.current_section;
    if (d->from_buffer) {
        const texture *t = texture_table[d->quad.texture];
        d->quad.tex_coords[1][0] = d->quad.tex_coords[2][0] = (double)screen_viewport.width / t->width;
        d->quad.tex_coords[2][1] = d->quad.tex_coords[3][1] = (double)screen_viewport.height / t->height;
    }
    const bool adjusting = demo_state.debug && d->adjust;
    if (adjusting)
        image_matrix_adjust(d);
    spline_values sv;
    spline_eval(index, s->run_time, sv.v);
    if (index == 1)
        for (int i = 0; i < 9; i++)
            sv.v[i] += d->adjustment[i];
    transform_trs(sv.v);
    if (adjusting && index == 1 && key_held(SDLK_d)) {
        std::printf(";ScaleX ScaleY ScaleZ RotateX RotateY RotateZ TranslateX TranslateY TranslateZ\n");
        std::printf("%f %f %f %f %f %f %f %f %F\n", sv.v[0], sv.v[1], sv.v[2], sv.v[3], sv.v[4], sv.v[5], sv.v[6],
                    sv.v[7], sv.v[8]);
        std::fflush(stdout);
        demo_state.key_state[SDLK_d] = 0;
    }
}

} // namespace

void image_matrix_run()
{
    section *s = current();
    image_matrix_data *d = static_cast<image_matrix_data *>(s->vars);
    if (!d)
        return;
    const bool depth_off = s->params[3] == 1.0f;
    if (depth_off)
        glDisable(GL_DEPTH_TEST);
    settings_begin(s, false);
    glPushMatrix();
    image_matrix_transform(d, 0);
    for (int drawn = 0; (float)drawn < s->params[0]; drawn++) {
        draw_debug_axes();
        image_quad_draw(&d->quad);
        image_matrix_transform(d, 1);
    }
    glPopMatrix();
    settings_end(s, false);
    if (depth_off)
        glEnable(GL_DEPTH_TEST);
}

// --- imagePart -----------------------------------------------------------------

void image_part_load()
{
    section *s = current();
    if (s->param_count != 2) {
        section_error("2 params needed");
        return;
    }
    if (s->string_count != 1) {
        section_error("1 string needed");
        return;
    }
    if (s->spline_count != 1) {
        section_error("1 spline needed");
        return;
    }
    int slot = picture_load(s, TEX_CLAMP);
    if (slot < 0)
        return;
    image_part_data *d = new image_part_data{};
    const float w = (float)texture_table[slot]->file_width, h = (float)texture_table[slot]->file_height;
    d->texture = slot;
    d->from = s->params[0];
    d->to = s->params[1];
    d->width = w;
    d->wrap_s = d->wrap_t = GL_CLAMP;
    image_quad_init(&d->left, slot, w, h);
    image_quad_init(&d->right, slot, w, h);
    s->vars = d;
}

void image_part_run()
{
    section *s = current();
    image_part_data *d = static_cast<image_part_data *>(s->vars);
    if (!d)
        return;
    float f = d->from;
    if (s->duration > 0)
        f += (d->to - d->from) * s->run_time / s->duration;
    glDisable(GL_DEPTH_TEST);
    settings_begin(s);
    glPushMatrix();
    spline_values sv;
    spline_eval(0, s->run_time, sv.v);
    transform_srt(sv.v);
    const double edge = ((double)f - 0.5) * d->width;
    d->left.corners[1][0] = d->left.corners[2][0] = edge;
    d->right.corners[0][0] = d->right.corners[3][0] = edge;
    tex_bind(d->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)d->wrap_s);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)d->wrap_t);
    const double left_coords[4][2] = {{0, 0}, {f, 0}, {f, 1}, {0, 1}};
    const double right_coords[4][2] = {{f, 0}, {f, 0}, {f, 1}, {f, 1}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 2; k++) {
            d->left.tex_coords[i][k] = left_coords[i][k];
            d->right.tex_coords[i][k] = right_coords[i][k];
        }
    image_quad_draw(&d->left);
    image_quad_draw(&d->right);
    glPopMatrix();
    draw_debug_axes();
    settings_end(s);
    glEnable(GL_DEPTH_TEST);
}
