// Image sections: one textured quad each, filling the viewport, placed in
// the current 3D space or a fixed 2D projection, copied along a second
// spline, or revealed from left to right. A section whose requirements
// failed (debug mode goes on) keeps no private data and draws nothing.
#include "sections/images.h"

#include "gfx/draw2d.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "core/demo.h"
#include "core/messages.h"
#include "core/section.h"
#include "core/spline.h"
#include "sections/toolkit.h"

#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Each record owns the picture it loaded (a render buffer belongs to the
// render targets and is only borrowed).
struct background_data {
    texture_ref picture;
};

struct image_data {
    // Holds only a picture read from a file. For a render buffer the slot stays -1, and
    // quad.texture is the one to draw with.
    texture_ref picture;
    image_quad quad;
};

struct image2d_data {
    texture_ref picture;
    // In units of the picture's height, bottom left corner first.
    float corners[4][2];
    // Where the keys have moved the picture. Kept from one frame to the next, and used only when
    // the section has no spline.
    float scale_x = 1, scale_y = 1, rotation = 0, translate_x = 0, translate_y = 0;
};

struct image_matrix_data {
    texture_ref picture;
    image_quad quad;
    bool from_buffer = false;
    bool adjust = false;
    float adjustment[9] = {};   // scale x y z, rotation x y z, translation x y z
};

struct image_part_data {
    texture_ref picture;
    // Both quads show the same picture and meet at a moving edge, which image_part_run writes into
    // their corners and coordinates before drawing.
    image_quad left, right;
    GLenum wrap_s = GL_CLAMP, wrap_t = GL_CLAMP;
    float from = 0, to = 0;
    float width = 0;
};


// The render buffer named by a float param, or -1 outside the ten buffers.
int buffer_texture(float param)
{
    // The cast drops the fraction, so 2.9 names buffer 2 and -0.5 names buffer 0.
    int n = (int)param;
    return n >= 0 && n < RTT_BUFFERS ? rtt_buffer[n] : -1;
}

} // namespace

// Centres the quad on the origin at z = 0, corners clockwise from the top left: 640 by 480 gives x
// from -320 to 320 and y from 240 down to -240. Corners 1 and 2 are the right side, 2 and 3 the
// bottom; image_matrix_transform and image_part_run rely on that order.
void image_quad_init(image_quad *q, int texture, double w, double h)
{
    q->texture = texture;
    const double corners[4][3] = {{-w / 2, h / 2, 0}, {w / 2, h / 2, 0}, {w / 2, -h / 2, 0}, {-w / 2, -h / 2, 0}};
    // The coordinates stay 1% inside the texture, so one that is 200 texels wide loses about 2 on
    // each side. The small t goes with the top corners.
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
    section *s = section_current();
    if (!section_need(s->string_count == 1, "1 string needed"))
        return;
    int slot = tex_load_flagged(s->strings[0].c_str(), TEX_CLAMP);
    // Nothing is stored when the picture fails to load, so background_run finds no data and
    // returns.
    if (slot < 0)
        return;
    background_data *d = section_vars_set(new background_data);
    d->picture.slot = slot;
}

void background_run()
{
    section *s = section_current();
    const background_data *d = section_vars<background_data>();
    if (!d)
        return;
    // Without the depth test the quad covers what is already drawn, however near that is. OpenGL
    // also writes no depth meanwhile, so the quad hides nothing drawn after it.
    glDisable(GL_DEPTH_TEST);
    section_settings_begin(s);
    ortho_begin();
    tex_bind(d->picture.slot);
    draw_quad(quad_unit, quad_upright);
    ortho_end();
    section_settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

// --- image ---------------------------------------------------------------------

void image_load()
{
    section *s = section_current();
    if (!section_need(s->string_count == 1, "image: 1 string needed") ||
        !section_need(s->spline_count == 1, "image: 1 spline needed"))
        return;
    int slot, owned = -1;
    // Exactly two params, the first equal to 1, choose the render buffer named by the second;
    // otherwise the picture is loaded. The string is required either way. image_carry repeats this
    // test, so the two have to change together.
    if (s->param_count == 2 && s->params[0] == 1.0f) {
        slot = buffer_texture(s->params[1]);
        if (!section_need(slot >= 0, "image: Invalid texture buffer number: %i", (int)s->params[1]))
            return;
    } else {
        slot = owned = tex_load_flagged(s->strings[0].c_str(), 0);
        if (slot < 0)
            return;
    }
    image_data *d = section_vars_set(new image_data);
    d->picture.slot = owned;
    const texture *t = tex_get(slot);
    image_quad_init(&d->quad, slot, t->width, t->height);
}

void image_run()
{
    section *s = section_current();
    const image_data *d = section_vars<image_data>();
    if (!d)
        return;
    glDisable(GL_DEPTH_TEST);
    section_settings_begin(s);
    glPushMatrix();
    spline_values sv;
    spline_eval(0, s->run_time, sv.v);
    transform_srt(sv.v);
    // image_load asks for no flags, so mipmapping is turned off here, for whichever texture the
    // quad shows, a borrowed buffer included.
    tex_set_flags(d->quad.texture, TEX_NO_MIPMAP);
    image_quad_draw(&d->quad);
    glPopMatrix();
    section_settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

// --- image2D -------------------------------------------------------------------

void image2d_load()
{
    section *s = section_current();
    if (!section_need(s->string_count == 1, "1 string needed") ||
        !section_need(s->spline_count <= 1, "Found %i splines, but only needed 1", s->spline_count))
        return;
    int slot = tex_load_flagged(s->strings[0].c_str(), TEX_NO_MIPMAP);
    if (slot < 0)
        return;
    image2d_data *d = section_vars_set(new image2d_data);
    d->picture.slot = slot;
    const texture *t = tex_get(slot);
    // The quad is 1 high and as wide as the file's proportions ask: 200 by 100 gives a = 2 and x
    // from -1 to 1. A height of 0 falls back to a square. The projection in image2d_run is 2 high,
    // so at scale 1 the picture takes half the viewport's height.
    const float a = t->file_height > 0 ? (float)t->file_width / (float)t->file_height : 1.0f;
    const float corners[4][2] = {{-a / 2, -0.5f}, {a / 2, -0.5f}, {a / 2, 0.5f}, {-a / 2, 0.5f}};
    std::memcpy(d->corners, corners, sizeof corners);
}

namespace {

// The keys that move an image2D without a spline, tested in this order.
void image2d_keys(image2d_data *d)
{
    // Each held key acts once per call. Moves are divided by the viewport size and the scale: with
    // a height of 500 the step is 0.01 at scale 1 and 0.005 at scale 2, so an enlarged picture
    // moves in finer steps.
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
    // Comes after the moves, so the reset wins over them, and before the printing, so r together
    // with c prints the reset values.
    if (key_held(SDLK_r)) {
        d->scale_x = d->scale_y = 1;
        d->rotation = d->translate_x = d->translate_y = 0;
    }
    if (key_held(SDLK_c)) {
        // The printed order is the one image2d_run reads from a spline. Clearing the key
        // afterwards keeps one press from printing again on the next call.
        std::printf("%f %f %f %f %f\n", d->scale_x, d->scale_y, d->rotation, d->translate_x, d->translate_y);
        std::fflush(stdout);
        demo_state.key_state[SDLK_c] = 0;
    }
}

} // namespace

void image2d_run()
{
    section *s = section_current();
    image2d_data *d = section_vars<image2d_data>();
    if (!d)
        return;
    glDisable(GL_DEPTH_TEST);
    section_settings_begin(s);
    ortho_begin(-screen_aspect, screen_aspect, -1, 1);
    float p[5];
    // A spline replaces the keys altogether. Without one they work whether or not debug mode is
    // on.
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
    // OpenGL applies the last of these to the corners first: scale, then rotation, then
    // translation. The translation is therefore in projection units, neither turned nor scaled.
    glTranslatef(p[3], p[4], 0);
    glRotatef(p[2], 0, 0, 1);
    glScalef(p[0], p[1], 0);
    tex_bind(d->picture.slot);
    draw_quad(d->corners, quad_upright);
    ortho_end();
    section_settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

// --- imageMatrix ---------------------------------------------------------------

void image_matrix_load()
{
    // The params in order: the number of copies, the source (0 the picture, 1 a render buffer),
    // the buffer's number, 1 to turn the depth test off, and 1 to allow adjusting by keys in debug
    // mode.
    section *s = section_current();
    if (!section_need(s->param_count == 5, "imageMatrix: 5 params needed") ||
        !section_need(s->string_count == 1, "imageMatrix: 1 string needed") ||
        !section_need(s->spline_count == 2, "imageMatrix: 2 splines needed"))
        return;
    const bool from_picture = s->params[1] == 0.0f, from_buffer = s->params[1] == 1.0f;
    if (!section_need(from_picture || from_buffer, "imageMatrix: Invalid value for texture or buffer usage selection"))
        return;
    int slot, owned = -1;
    if (from_picture) {
        slot = owned = tex_load_flagged(s->strings[0].c_str(), TEX_NO_MIPMAP | TEX_CLAMP);
        if (slot < 0)
            return;
    } else {
        slot = buffer_texture(s->params[2]);
        if (!section_need(slot >= 0, "imageMatrix: Invalid texture buffer number: %i", (int)s->params[2]))
            return;
    }
    image_matrix_data *d = section_vars_set(new image_matrix_data);
    d->picture.slot = owned;
    d->from_buffer = from_buffer;
    const texture *t = tex_get(slot);
    // A picture takes the size of its file, which need not be the size of its texture; a buffer
    // has only the texture's.
    if (from_picture)
        image_quad_init(&d->quad, slot, t->file_width, t->file_height);
    else
        image_quad_init(&d->quad, slot, t->width, t->height);
    d->adjust = s->params[4] == 1.0f;
}

namespace {

// Changes the offsets by keyboard: the digits 1 to 9 pick the values, q raises and a lowers them,
// r sets all nine to 0. Several digits held together change several values.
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
    // Without left Alt one press makes one step. With it the step repeats at each call, and a
    // frame makes one call for the start and one per copy: 3 copies give 4 steps.
    if (!key_held(SDLK_LALT)) {
        demo_state.key_state[SDLK_q] = 0;
        demo_state.key_state[SDLK_a] = 0;
    }
}

// Applies one spline to the current matrix: index 0 places the first copy, index 1 is the step
// from each copy to the next.
void image_matrix_transform(image_matrix_data *d, int index)
{
    const section *s = section_current();
    if (d->from_buffer) {
        const texture *t = tex_get(d->quad.texture);
        // Limits the quad to the part of the buffer that the viewport's size covers: 800 pixels in
        // a texture 1024 wide put the right side at 0.78125. Worked out at each call, so it
        // follows a change of viewport.
        d->quad.tex_coords[1][0] = d->quad.tex_coords[2][0] = (double)screen_viewport.width / t->width;
        d->quad.tex_coords[2][1] = d->quad.tex_coords[3][1] = (double)screen_viewport.height / t->height;
    }
    const bool adjusting = demo_state.debug && d->adjust;
    if (adjusting)
        image_matrix_adjust(d);
    spline_values sv;
    spline_eval(index, s->run_time, sv.v);
    // The offsets go to the step alone, so adjusting leaves the first copy where it is.
    if (index == 1)
        for (int i = 0; i < 9; i++)
            sv.v[i] += d->adjustment[i];
    transform_trs(sv.v);
    // Prints the spline's values with the offsets added. This runs once per copy, and clearing the
    // key stops the later copies from printing too.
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
    section *s = section_current();
    image_matrix_data *d = section_vars<image_matrix_data>();
    if (!d)
        return;
    const bool depth_off = s->params[3] == 1.0f;
    if (depth_off)
        glDisable(GL_DEPTH_TEST);
    section_settings_begin(s, false);
    glPushMatrix();
    image_matrix_transform(d, 0);
    // Copies beyond the cap would only stack the same quad: a count from a
    // script is bounded so that a typo cannot stall a frame.
    const float copies = std::min(s->params[0], (float)IMAGE_MATRIX_MAX_COPIES);
    // The count is compared as a float, so 2.5 draws 3 copies and 0 or less draws none. The matrix
    // is not restored between copies, so the steps add up; glPopMatrix drops them all, with the
    // unused one after the last copy.
    for (int drawn = 0; (float)drawn < copies; drawn++) {
        draw_debug_axes();
        image_quad_draw(&d->quad);
        image_matrix_transform(d, 1);
    }
    glPopMatrix();
    section_settings_end(s, false);
    if (depth_off)
        glEnable(GL_DEPTH_TEST);
}

// --- imagePart -----------------------------------------------------------------

void image_part_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 2, "2 params needed") ||
        !section_need(s->string_count == 1, "1 string needed") ||
        !section_need(s->spline_count == 1, "1 spline needed"))
        return;
    int slot = tex_load_flagged(s->strings[0].c_str(), TEX_CLAMP);
    if (slot < 0)
        return;
    image_part_data *d = section_vars_set(new image_part_data);
    d->picture.slot = slot;
    const texture *t = tex_get(slot);
    const float w = (float)t->file_width, h = (float)t->file_height;
    d->from = s->params[0];
    d->to = s->params[1];
    d->width = w;
    image_quad_init(&d->left, slot, w, h);
    image_quad_init(&d->right, slot, w, h);
}

void image_part_run()
{
    section *s = section_current();
    image_part_data *d = section_vars<image_part_data>();
    if (!d)
        return;
    // The share of the width uncovered so far: from 0 to 1 over 4 seconds gives 0.25 after 1
    // second. A section without duration stays at its starting value.
    float f = d->from;
    if (s->duration > 0)
        f += (d->to - d->from) * s->run_time / s->duration;
    glDisable(GL_DEPTH_TEST);
    section_settings_begin(s);
    glPushMatrix();
    spline_values sv;
    spline_eval(0, s->run_time, sv.v);
    transform_srt(sv.v);
    // Turns the share into a position on the centred quad: a width of 200 and f = 0.25 give -50,
    // so the left quad runs from -100 to -50 and the right one from there to 100.
    const double edge = ((double)f - 0.5) * d->width;
    d->left.corners[1][0] = d->left.corners[2][0] = edge;
    d->right.corners[0][0] = d->right.corners[3][0] = edge;
    tex_bind(d->picture.slot);
    // The wrap modes belong to the bound texture, so the bind has to come first.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)d->wrap_s);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)d->wrap_t);
    const double left_coords[4][2] = {{0, 0}, {f, 0}, {f, 1}, {0, 1}};
    // All four corners sample the column at f, so the right quad stretches the colours at the edge
    // over the rest of the width.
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
    section_settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

void background_release() { section_vars_free<background_data>(); }

section_carry image_carry(const section *s)
{
    // One bit per buffer: params 1 and 3 report buffer 3 as the mask 8.
    if (s->param_count == 2 && s->params[0] == 1.0f)
        return {CARRY_BUFFER_READ, 1u << (int)s->params[1], 0};
    return {};
}

void image_release() { section_vars_free<image_data>(); }
void image2d_release() { section_vars_free<image2d_data>(); }

section_carry image_matrix_carry(const section *s)
{
    // Goes by the source chosen at load; param 2 is the buffer number, so buffer 2 gives the mask
    // 4.
    if (static_cast<const image_matrix_data *>(s->vars)->from_buffer)
        return {CARRY_BUFFER_READ, 1u << (int)s->params[2], 0};
    return {};
}

void image_matrix_release() { section_vars_free<image_matrix_data>(); }

void image_part_release() { section_vars_free<image_part_data>(); }
