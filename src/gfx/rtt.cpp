// The twelve render-target textures, screen copies, the blur and the bright
// pass.
#include "gfx/rtt.h"

#include "gfx/draw2d.h"
#include "gfx/glcaps.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "core/demo.h"
#include "core/messages.h"

// Allocates blank textures of render-target size, then runs screen effects by copying the viewport
// into one and drawing that copy back over it. rtt_create must run first, since the effects take
// slots from the texture table. The effects bind GL names directly on several texture units, so
// they sit between multitexture_begin and multitexture_end, which drop the binding cache that
// tex_bind trusts.
int screen_tex = -1;
int screen_tex2 = -1;
int rtt_buffer[RTT_BUFFERS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

// Flags go in before the upload because tex_upload reads the filter and wrap modes from them. If
// no slot is free, both calls do nothing and -1 comes back.
int rtt_make(int flags)
{
    int slot = tex_create(demo_state.gl_rttWidth, demo_state.gl_rttHeight, GL_RGB, 3);
    tex_set_flags(slot, flags);
    tex_upload(slot, 0);
    return slot;
}

// A slot with no texture gives 0, which binds GL's default texture.
GLuint gl_name_of(int slot)
{
    const texture *t = tex_get(slot);
    return t ? t->gl_name : 0;
}

// The four corners of a unit-square quad whose two texture units read the
// screen copy shifted by (du, dv) in opposite directions.
void pass_vertices(float du, float dv)
{
    const float u = screen_viewport.copy_u, v = screen_viewport.copy_v;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float coords[4][2] = {{0, 0}, {u, 0}, {u, v}, {0, v}};
    for (int i = 0; i < 4; i++) {
        gl_multi_tex_coord2f(GL_TEXTURE0_ARB, coords[i][0] + du, coords[i][1] + dv);
        gl_multi_tex_coord2f(GL_TEXTURE1_ARB, coords[i][0] - du, coords[i][1] - dv);
        glVertex2f(corners[i][0], corners[i][1]);
    }
}

void pass_quad(float du, float dv)
{
    glBegin(GL_QUADS);
    pass_vertices(du, dv);
    glEnd();
}

} // namespace

void rtt_create()
{
    screen_tex = rtt_make(TEX_NO_MIPMAP);
    screen_tex2 = rtt_make(TEX_NO_MIPMAP);
    for (int &buffer : rtt_buffer)
        buffer = rtt_make(TEX_MODULATE);
}

void screen_copy()
{
    // Writes to whatever the active unit has bound, so the caller binds the target first.
    const screen_viewport_t &v = screen_viewport;
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, v.x, v.y, v.width, v.height);
}

void draw_screen_copy()
{
    const float u = screen_viewport.copy_u, v = screen_viewport.copy_v;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(u, 0);
    glVertex2f(1, 0);
    glTexCoord2f(u, v);
    glVertex2f(1, 1);
    glTexCoord2f(0, v);
    glVertex2f(0, 1);
    glEnd();
}

void multitexture_begin()
{
    tex_bind_invalidate();
    for (int unit = 0; unit < 4; unit++) {
        gl_active_texture(GL_TEXTURE0_ARB + unit);
        gl_client_active_texture(GL_TEXTURE0_ARB + unit);
        glEnable(GL_TEXTURE_2D);
    }
}

void multitexture_end()
{
    // Counting down leaves unit 0 active, the one ordinary single-texture drawing uses.
    for (int unit = 3; unit >= 0; unit--) {
        gl_active_texture(GL_TEXTURE0_ARB + unit);
        gl_client_active_texture(GL_TEXTURE0_ARB + unit);
        glDisable(GL_TEXTURE_2D);
    }
    glEnable(GL_TEXTURE_2D);
    tex_bind_invalidate();
}

// Each round blurs across, then down, by averaging two samples taken `step` texels either side of
// the pixel. The step doubles until it is capped at the radius: radius 5 runs 1, 2, 4, 5, while a
// radius of 1 or less still gets one round.
void screen_blur(int texture, float radius)
{
    multitexture_begin();
    gl_active_texture(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, gl_name_of(texture));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl_active_texture(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, gl_name_of(texture));
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, half);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    // Weights unit 0's sample and this unit's by the constant 0.5, an even mix.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_INTERPOLATE_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB_ARB, GL_CONSTANT_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_ARB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_ARB, GL_CONSTANT_ARB);
    glColor4f(1, 1, 1, 0.33f);

    float step = 1;
    for (;;) {
        const float du = step / (float)demo_state.gl_rttWidth, dv = step / (float)demo_state.gl_rttHeight;
        screen_copy();
        pass_quad(du, 0);
        // A fresh copy lets the vertical pass read the horizontal result. Both units hold the same
        // texture, so one copy serves both.
        screen_copy();
        pass_quad(0, dv);
        if (!(radius > step))
            break;
        step *= 2;
        if (step > radius)
            step = radius;
    }
    multitexture_end();
}

void screen_bright_pass(int texture, float red, float green, float blue, int passes)
{
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_ONE, GL_ONE);
    // Subtracts the colour from the screen, clamping at 0: with red 0.3, a red of 0.8 becomes 0.5
    // and 0.2 becomes 0. Alpha 0 leaves the screen's alpha alone.
    gl_blend_equation(GL_FUNC_REVERSE_SUBTRACT_EXT);
    glColor4f(red, green, blue, 0);
    draw_screen_quad();
    gl_blend_equation(GL_FUNC_ADD_EXT);

    multitexture_begin();
    gl_active_texture(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, gl_name_of(texture));
    // Taken after the subtraction, so only what remains is brightened.
    screen_copy();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl_active_texture(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, gl_name_of(texture));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_ADD);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE);
    glBlendFunc(GL_ONE, GL_ONE);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // Each quad adds the copy twice, once per unit, to the picture already there: 4 passes draw
    // two quads, turning 0.1 into 0.5. An odd count rounds down, and below 2 nothing is added.
    for (int i = 0; i < passes / 2; i++)
        pass_vertices(0, 0);
    glEnd();
    multitexture_end();
}
