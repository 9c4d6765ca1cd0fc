// The buffer section types: "saveBuffer" copies the frame so far into one of
// the ten render buffers, "renderBuffer" draws one back.
#include "sections/buffers.h"

#include "gfx/draw2d.h"
#include "gfx/glcaps.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "sections/toolkit.h"

#include <GL/glew.h>

namespace {

// The checked buffer number; null vars means the section's requirements
// failed and it leaves the buffers alone.
struct buffer_vars {
    // Index into rtt_buffer. Only renderBuffer accepts -1, which makes its run draw with whatever
    // texture is already bound.
    int buffer;
};

} // namespace

void save_buffer_load()
{
    section *s = section_current();
    if (!section_need(s->param_count <= 3, "saveBuffer: 3 params required."))
        return;
    // The cast drops the fraction, so 2.9 selects buffer 2.
    int buffer = (int)s->params[0];
    if (!section_need(buffer >= 0 && buffer < RTT_BUFFERS, "saveBuffer: Invalid texture buffer number: %i", buffer))
        return;
    section_vars_set(new buffer_vars{buffer});
}

void save_buffer_run()
{
    const section *s = section_current();
    const buffer_vars *v = section_vars<buffer_vars>();
    if (!v)
        return;
    // The buffer has to be bound first, because screen_copy writes into the bound texture.
    tex_bind(rtt_buffer[v->buffer]);
    screen_copy();
    // Clearing comes after the copy, otherwise the buffer would save an empty frame. Only a value
    // of exactly 1 switches a clear on.
    if (s->params[1] == 1.0f)
        glClear(GL_COLOR_BUFFER_BIT);
    if (s->params[2] == 1.0f)
        glClear(GL_DEPTH_BUFFER_BIT);
}

void render_buffer_load()
{
    section *s = section_current();
    if (!section_need(s->param_count <= 4, "renderBuffer: 4 params required."))
        return;
    int buffer = (int)s->params[0];
    if (!section_need(buffer >= -1 && buffer < RTT_BUFFERS, "renderBuffer: Invalid texture buffer number: %i", buffer))
        return;
    section_vars_set(new buffer_vars{buffer});
}

void render_buffer_run()
{
    const section *s = section_current();
    const buffer_vars *v = section_vars<buffer_vars>();
    if (!v)
        return;
    if (s->params[1] == 1.0f)
        glClear(GL_COLOR_BUFFER_BIT);
    if (s->params[2] == 1.0f)
        glClear(GL_DEPTH_BUFFER_BIT);
    // Without shaders, -1 draws nothing, but the clears above have already taken effect.
    if (v->buffer < 0 && !gl_caps.shaders)
        return;
    if (v->buffer >= 0)
        tex_bind(rtt_buffer[v->buffer]);
    section_settings_begin(s, false);
    glDisable(GL_DEPTH_TEST);
    // A fourth param of 1 fills the viewport under the flat projection. Otherwise the picture is a
    // quad screen_aspect wide and 1 high, placed by the matrices in force.
    if (s->params[3] == 1.0f) {
        ortho_begin();
        draw_screen_copy();
        ortho_end();
    } else {
        // The copy fills the texture only up to copy_u and copy_v, so the coordinates stop there.
        const float u = screen_viewport.copy_u, vv = screen_viewport.copy_v;
        const float corners[4][2] = {{0, 0}, {screen_aspect, 0}, {screen_aspect, 1}, {0, 1}};
        const float coords[4][2] = {{0, 0}, {u, 0}, {u, vv}, {0, vv}};
        draw_quad(corners, coords);
    }
    glEnable(GL_DEPTH_TEST);
    section_settings_end(s, false);
}

// Reports the written buffer as one bit: buffer 3 gives 1 << 3 = 8. It reads the private data
// directly, so the section must have passed its load.
section_carry save_buffer_carry(const section *s)
{
    const buffer_vars *v = static_cast<const buffer_vars *>(s->vars);
    return {CARRY_BUFFER_WRITE, 0, 1u << v->buffer};
}

// Buffer -1 names no render buffer and so reports an empty read mask.
section_carry render_buffer_carry(const section *s)
{
    const buffer_vars *v = static_cast<const buffer_vars *>(s->vars);
    return {CARRY_BUFFER_READ, v->buffer >= 0 ? 1u << v->buffer : 0u, 0};
}

void buffer_release() { section_vars_free<buffer_vars>(); }
