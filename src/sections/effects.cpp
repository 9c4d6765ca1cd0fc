// The screen effects. Each works on a copy of the viewport taken with the
// framebuffer-to-texture copy into the shared scratch textures (or, for
// efxBlackWhite and efxMotionBlur, a texture of their own), drawn back under
// a 0..1 orthographic projection. A section whose requirements failed keeps
// no private data and does nothing.
#include "sections/effects.h"

#include "core/messages.h"
#include "gfx/draw2d.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "models/camera.h"
#include "sections/formula.h"
#include "sections/toolkit.h"

#include <GL/glew.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// from + (to - from) x run_time / duration; `from` for a section of no length.
float ramp(const section *s, float from, float to)
{
    // From 0.2 to 1 at 2.5 of 10 the result is 0.2 + 0.8 x 0.25 = 0.4. There is no clamp: a
    // run_time beyond the duration goes past `to`.
    return s->duration > 0 ? from + (to - from) * s->run_time / s->duration : from;
}

// Blending with GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA.
void standard_blending()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// The section's blending only (effects take no alpha test).
void blending_begin(const section *s) { section_settings_begin(s, false); }
void blending_end(const section *s) { section_settings_end(s, false); }

// A section whose load passed keeps a record; the types without settings
// keep this one, so that their run knows the load passed.
struct loaded {};

} // namespace

// --- efxAccum ---------------------------------------------------------------------------

namespace {
struct accum_data {
    int count = 0;
    float from = 0, to = 0;
};
} // namespace

void accum_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 3, "3 params needed"))
        return;
    section_vars_set(new accum_data{(int)s->params[0], s->params[1], s->params[2]});
}

// Draws one copy of the frame back onto itself `count` times under the section's blending, so the
// effect builds up with each pass. With a count of zero the picture stays, though its depth has
// been cleared.
void accum_run()
{
    section *s = section_current();
    const accum_data *d = section_vars<accum_data>();
    if (!d)
        return;
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    blending_begin(s);
    ortho_begin();
    glColor4f(1, 1, 1, ramp(s, d->from, d->to));
    tex_bind(screen_tex);
    // Copied once, before the loop, so that each pass adds the same original frame and not the
    // result of the pass before.
    screen_copy();
    for (int i = 0; i < d->count; i++)
        draw_screen_copy();
    ortho_end();
    blending_end(s);
    glEnable(GL_DEPTH_TEST);
}

void accum_release() { section_vars_free<accum_data>(); }

// --- efxBlackWhite ----------------------------------------------------------------------

namespace {
// One luminance texture of render-target size for every efxBlackWhite section.
int luminance_texture = -1;

struct black_white_data {
    float from = 0, to = 0;
};
} // namespace

void black_white_preload()
{
    // Repeated calls keep the texture that already exists, and without an open video there is no
    // GL to create one in.
    if (luminance_texture >= 0 || !video_is_open())
        return;
    // The single-channel format is what takes the colour out: black_white_run copies the frame
    // into it and gets grey back.
    luminance_texture = tex_create(demo_state.gl_rttWidth, demo_state.gl_rttHeight, GL_LUMINANCE, 1);
    if (luminance_texture < 0)
        return;
    tex_set_flags(luminance_texture, 5);
    tex_upload(luminance_texture, 0);
}

void black_white_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 2, "2 params needed"))
        return;
    section_vars_set(new black_white_data{s->params[0], s->params[1]});
}

void black_white_run()
{
    section *s = section_current();
    const black_white_data *d = section_vars<black_white_data>();
    if (!d || luminance_texture < 0)
        return;
    glDisable(GL_DEPTH_TEST);
    standard_blending();
    ortho_begin();
    tex_bind(luminance_texture);
    screen_copy();
    glColor4f(1, 1, 1, ramp(s, d->from, d->to));
    draw_screen_copy();
    ortho_end();
    // standard_blending switched blending on outside the section settings, so it is switched off
    // directly here.
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void black_white_release() { section_vars_free<black_white_data>(); }

// --- efxBoxBlur -------------------------------------------------------------------------

namespace {
struct box_blur_data {
    float radius = 0;
};
} // namespace

void box_blur_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 1 || s->spline_count == 1, "1 param or spline needed"))
        return;
    // A lone param fixes the radius for good, even when a spline is present. Otherwise 0 stands
    // here until box_blur_run reads the spline.
    section_vars_set(new box_blur_data{s->param_count == 1 ? s->params[0] : 0});
}

void box_blur_run()
{
    section *s = section_current();
    box_blur_data *d = section_vars<box_blur_data>();
    if (!d)
        return;
    glDisable(GL_DEPTH_TEST);
    standard_blending();
    // The first value of spline 0 is the radius, taken anew each frame before the blur needs it.
    if (s->param_count != 1) {
        spline_values v;
        spline_eval(0, s->run_time, v.v);
        d->radius = v.v[0];
    }
    ortho_begin();
    screen_blur(screen_tex, d->radius);
    ortho_end();
    // The blurred picture is flat, so the old depths go, or they could hide what later sections
    // draw over it.
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void box_blur_release() { section_vars_free<box_blur_data>(); }

// --- efxColor ---------------------------------------------------------------------------

void color_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 3 || s->param_count == 4, "3 or 4 params needed"))
        return;
    section_vars_set(new loaded);
}

// Draws nothing itself: it sets the current GL colour and leaves it set for whatever is drawn next
// without a colour of its own. Three params mean an alpha of 1.
void color_run()
{
    const section *s = section_current();
    if (!section_vars<loaded>())
        return;
    const float *p = s->params;
    glColor4f(p[0], p[1], p[2], s->param_count == 4 ? p[3] : 1);
}

void color_release() { section_vars_free<loaded>(); }

// --- efxDeform --------------------------------------------------------------------------

namespace {
// One camera for every efxDeform section: it sees the plane z = 0 exactly as
// the rectangle 0..W x 0..H of the configured screen.
std::unique_ptr<camera> deform_camera;

struct deform_data {
    int order = 0;          // N: an N x N grid of control points
    int divisions_u = 0, divisions_v = 0;
    GLenum polygon_mode = GL_FILL;
    std::vector<float> base, points;   // N x N points of three floats, point (i, j) at i x N + j
};
} // namespace

void deform_preload()
{
    if (deform_camera)
        return;
    const float w = (float)demo_state.gl_width, h = (float)demo_state.gl_height;
    deform_camera.reset(camera_new(1));
    camera *c = deform_camera.get();
    camera_set_target(c, w / 2, h / 2, 0);
    // At 90 degrees the view reaches as far up and down as the camera is away. On a screen 600
    // high it stands 300 from the plane z = 0 and sees 300 above and below the middle, exactly the
    // screen.
    camera_set_position(c, w / 2, h / 2, h / 2);
    camera_set_angles(c, 0, 0, 0);
    camera_set_roll(c, 0);
    camera_set_perspective(c, 90, h > 0 ? w / h : 1);
    camera_set_clip(c, 0.1f, 500);
}

void deform_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 3, "3 params needed"))
        return;
    // Orders and divisions are kept as bytes.
    const int order = (uint8_t)(int)s->params[0];
    // GL refuses evaluator maps of a higher order than this, so the limit is asked for before the
    // grid is accepted.
    GLint max_order = 0;
    glGetIntegerv(GL_MAX_EVAL_ORDER, &max_order);
    if (max_order <= 0)
        max_order = 8;   // the least any GL offers
    // The lower bound of 2 also keeps the divisions by order - 1 below from dividing by zero.
    if (!section_need(order >= 2 && order <= max_order, "grid order %d outside 2..%d", order, (int)max_order))
        return;
    auto d = std::make_unique<deform_data>();
    d->order = order;
    d->divisions_u = (uint8_t)(int)s->params[1];
    d->divisions_v = (uint8_t)(int)s->params[2];
    const float w = (float)demo_state.gl_width, h = (float)demo_state.gl_height;
    d->base.resize((size_t)order * order * 3);
    for (int i = 0; i < order; i++)
        for (int j = 0; j < order; j++) {
            float *p = &d->base[(size_t)(i * order + j) * 3];
            // Spreads the points evenly from edge to edge: order 3 on a width of 800 gives x = 0,
            // 400 and 800.
            p[0] = (float)i * w / (float)(order - 1);
            p[1] = (float)j * h / (float)(order - 1);
            p[2] = 0;
        }
    // base stays the flat grid for good; points is the copy that deform_advance moves and
    // deform_run draws.
    d->points = d->base;
    section_vars_set(d.release());
}

// The control points the splines move stay where they were put until a
// spline moves them again.
void deform_advance()
{
    section *s = section_current();
    deform_data *d = section_vars<deform_data>();
    if (!d || !deform_camera)
        return;
    const int n = d->order;
    for (int k = 0; k < s->spline_count; k++) {
        spline_values v;
        spline_eval(k, s->run_time, v.v);
        // Each spline carries five values: the grid indices i and j, then an offset in x, y and z.
        const int i = (int)v.v[0], j = (int)v.v[1];
        if (i < 0 || i >= n || j < 0 || j >= n)
            continue;   // a point outside the grid moves nothing
        // For order 4, point (1, 2) starts at (1 x 4 + 2) x 3 = 18.
        const size_t at = (size_t)(i * n + j) * 3;
        // The offset is added to the flat position, not to the last moved one, so it does not pile
        // up over the frames.
        for (int c = 0; c < 3; c++)
            d->points[at + (size_t)c] = d->base[at + (size_t)c] + v.v[2 + c];
    }
}

// Copies the frame into screen_tex and draws it back as a Bezier surface over the control points,
// seen through deform_camera instead of the 0..1 projection.
void deform_run()
{
    section *s = section_current();
    deform_data *d = section_vars<deform_data>();
    if (!d || !deform_camera)
        return;
    const int n = d->order;
    blending_begin(s);
    tex_bind(screen_tex);
    screen_copy();
    camera_apply_projection(deform_camera.get());
    camera_apply_view(deform_camera.get());
    const float copy_u = screen_viewport.copy_u, copy_v = screen_viewport.copy_v;
    // u walks j in steps of 3 floats and v walks i in steps of 3 x n. The domain ends at copy_v
    // and copy_u while the mesh runs to 1: with copy_v at 0.5 and a flat grid, u = 0.5 lies on y =
    // height and samples t = 0.5, and the rest falls outside the screen. points must stay in place
    // only during this call, as GL copies it.
    glMap2f(GL_MAP2_VERTEX_3, 0, copy_v, 3, n, 0, copy_u, 3 * n, n, d->points.data());
    // s follows v and t follows u: the copy shows in place on a flat grid.
    static const float corners[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    glMap2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, 2, 0, 1, 4, 2, corners);
    glEnable(GL_MAP2_VERTEX_3);
    glEnable(GL_MAP2_TEXTURE_COORD_2);
    glMapGrid2f(d->divisions_u, 0, 1, d->divisions_v, 0, 1);
    glEvalMesh2(d->polygon_mode, 0, d->divisions_u, 0, d->divisions_v);
    glDisable(GL_MAP2_TEXTURE_COORD_2);
    glDisable(GL_MAP2_VERTEX_3);
    blending_end(s);
}

void deform_release() { section_vars_free<deform_data>(); }

// --- efxFader ---------------------------------------------------------------------------

namespace {
struct fader_data {
    // Red, green, blue and alpha at the start and at the end of the section; all four are ramped
    // alike.
    float from[4], to[4];
};
} // namespace

void fader_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 8, "8 params needed"))
        return;
    const float *p = s->params;
    section_vars_set(new fader_data{{p[0], p[1], p[2], p[3]}, {p[4], p[5], p[6], p[7]}});
}

void fader_run()
{
    section *s = section_current();
    const fader_data *d = section_vars<fader_data>();
    if (!d)
        return;
    glDisable(GL_DEPTH_TEST);
    // With texturing on, the bound texture would tint the quad; the fade needs the plain colour.
    glDisable(GL_TEXTURE_2D);
    standard_blending();
    float colour[4];
    for (int k = 0; k < 4; k++)
        colour[k] = ramp(s, d->from[k], d->to[k]);
    glColor4fv(colour);
    ortho_begin();
    draw_screen_quad();
    ortho_end();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
}

void fader_release() { section_vars_free<fader_data>(); }

// --- efxFog -----------------------------------------------------------------------------

namespace {
// One record serves all three modes: linear fog uses start and end, the two exponential ones use
// density.
struct fog_data {
    GLint mode = GL_LINEAR;
    float density = 0, start = 0, end = 0;
    float colour[4] = {};
};
} // namespace

void fog_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 6 || s->param_count == 7, "invalid number of params"))
        return;
    const int mode = (int)s->params[4];
    // An invalid mode leaves the section without fog.
    if (!section_need(mode >= 0 && mode <= 2, "invalid fog mode"))
        return;
    auto d = std::make_unique<fog_data>();
    for (int k = 0; k < 4; k++)
        d->colour[k] = s->params[k];
    d->mode = mode == 0 ? GL_LINEAR : mode == 1 ? GL_EXP : GL_EXP2;
    // The sixth param is density or start, depending on the mode. Both are stored, and fog_init
    // passes on only the one its mode uses.
    d->density = s->params[5];
    d->start = s->params[5];
    d->end = s->params[6];   // an unset param reads as 0
    section_vars_set(d.release());
}

// Sets the fog up once when the section starts. It stays on for whatever is drawn until fog_end,
// so this type needs no drawing of its own.
void fog_init()
{
    const fog_data *d = section_vars<fog_data>();
    if (!d)
        return;
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, d->mode);
    glFogfv(GL_FOG_COLOR, d->colour);
    if (d->mode == GL_LINEAR) {
        glFogf(GL_FOG_START, d->start);
        glFogf(GL_FOG_END, d->end);
    } else {
        glFogf(GL_FOG_DENSITY, d->density);
    }
}

void fog_end()
{
    // Fog is switched off only by a section that could have switched it on; one whose load failed
    // leaves the state alone.
    if (section_vars<fog_data>())
        glDisable(GL_FOG);
}

void fog_release() { section_vars_free<fog_data>(); }

// --- efxGlow ----------------------------------------------------------------------------

namespace {
struct glow_data {
    float red = 0, green = 0, blue = 0;
    int passes = 0;
    float radius = 0;
};

// The untouched frame, kept in screen_tex2 by keep_frame, added back on top.
void keep_frame()
{
    tex_bind(screen_tex2);
    screen_copy();
}

void add_kept_frame()
{
    // The passes before this bind textures behind the binding cache. Without forgetting the cached
    // binding, tex_bind could take screen_tex2 for bound and skip it.
    tex_bind_invalidate();
    tex_bind(screen_tex2);
    // Source and target are summed at full strength, so the frame brightens what the passes left:
    // 0.3 of glow on 0.5 of frame shows as 0.8.
    glBlendFunc(GL_ONE, GL_ONE);
    glColor4f(1, 1, 1, 1);
    draw_screen_copy();
}
} // namespace

void glow_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 5, "5 params needed"))
        return;
    const float *p = s->params;
    section_vars_set(new glow_data{p[0], p[1], p[2], (int)p[3], p[4]});
}

// Replaces the frame with its bright parts, blurs them and adds the untouched frame back on top.
void glow_run()
{
    const glow_data *d = section_vars<glow_data>();
    if (!d)
        return;
    ortho_begin();
    // Has to come first: the bright pass and the blur overwrite the framebuffer, and this copy is
    // the only way back to the original picture.
    keep_frame();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    screen_bright_pass(screen_tex, d->red, d->green, d->blue, d->passes);
    // The blur works with alpha blending; add_kept_frame switches to additive blending afterwards,
    // so the order of these calls matters.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    screen_blur(screen_tex, d->radius);
    add_kept_frame();
    ortho_end();
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void glow_release() { section_vars_free<glow_data>(); }

// --- efxHighPassFilter ------------------------------------------------------------------

namespace {
struct high_pass_data {
    expression formula;
    // True only when the formula compiled. The advance and run steps both check it before they
    // touch the formula or its outputs.
    bool usable = false;
    // What the formula assigns; a name it never assigns reads as 0.
    const double *red = nullptr, *green = nullptr, *blue = nullptr, *accum = nullptr;
};
} // namespace

void high_pass_load()
{
    section *s = section_current();
    if (!section_need(s->string_count == 2, "2 strings needed"))
        return;
    auto d = std::make_unique<high_pass_data>();
    // The two strings are joined with nothing between them, so a formula may be split at any
    // character.
    d->formula.text = s->strings[0] + s->strings[1];
    initExpression(&d->formula);
    d->usable = d->formula.error == EXPR_OK;
    // The outputs are looked up once, after compiling. high_pass_run then reads through these
    // pointers whatever high_pass_advance computed last, so the record has to outlive both;
    // handing it over by pointer keeps the expression at its address.
    d->red = expression_output(&d->formula, "red");
    d->green = expression_output(&d->formula, "green");
    d->blue = expression_output(&d->formula, "blue");
    d->accum = expression_output(&d->formula, "accum");
    section_vars_set(d.release());
}

void high_pass_advance()
{
    high_pass_data *d = section_vars<high_pass_data>();
    if (!d || !d->usable)
        return;   // a formula that did not compile was reported once, at load
    // The engine's variables have to be current before the evaluation, or the formula would work
    // with the values of an earlier frame.
    expression_set_engine_vars(&d->formula);
    if (int err = expression_evaluate(&d->formula))
        section_error("particleMatrix2: particles_update: Expression evaluation Error (%d): %s", err,
                      d->formula.text.c_str());
}

void high_pass_run()
{
    high_pass_data *d = section_vars<high_pass_data>();
    if (!d || !d->usable)
        return;
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    ortho_begin();
    // Outputs are doubles; the pass count loses its fraction, so an accum of 2.9 gives 2 passes.
    screen_bright_pass(screen_tex, (float)*d->red, (float)*d->green, (float)*d->blue, (int)*d->accum);
    ortho_end();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void high_pass_release() { section_vars_free<high_pass_data>(); }

// --- efxInverse -------------------------------------------------------------------------

void inverse_run()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // The white quad is weighted by one minus what is on the screen, and the screen itself by
    // zero. A channel of 0.25 becomes 1 x (1 - 0.25) = 0.75.
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    glColor4f(1, 1, 1, 1);
    ortho_begin();
    draw_screen_quad();
    ortho_end();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
}

// --- efxMotionBlur ----------------------------------------------------------------------

namespace {
struct motion_blur_data {
    texture_ref copy;   // the frames before, carried from frame to frame
    float from = 0, to = 0;
    // True until the section has drawn once, while the texture holds no frame of this showing yet.
    bool first = true;
};
} // namespace

void motion_blur_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 2, "2 params needed"))
        return;
    auto d = std::make_unique<motion_blur_data>();
    d->from = s->params[0];
    d->to = s->params[1];
    // Without an open video the record is still stored, but no texture is made for it.
    if (video_is_open()) {
        d->copy = texture_ref(tex_create(demo_state.gl_rttWidth, demo_state.gl_rttHeight, GL_RGB, 3));
        if (d->copy.slot >= 0) {
            tex_set_flags(d->copy.slot, 13);
            tex_upload(d->copy.slot, 0);
        }
    }
    section_vars_set(d.release());
}

void motion_blur_init()
{
    // Starting the section again must not mix in frames left in the texture from its last showing.
    if (motion_blur_data *d = section_vars<motion_blur_data>())
        d->first = true;
}

// Draws the stored picture over the new frame, then stores the mixture. Each copy therefore
// already contains the ones before it, which makes the trail fade out gradually.
void motion_blur_run()
{
    section *s = section_current();
    motion_blur_data *d = section_vars<motion_blur_data>();
    if (!d || d->copy.slot < 0)
        return;
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    blending_begin(s);
    ortho_begin();
    glColor4f(1, 1, 1, ramp(s, d->from, d->to));
    tex_bind(d->copy.slot);
    if (d->first)
        d->first = false;
    else
        draw_screen_copy();
    // Time is counted in hundredths and the copy is skipped on multiples of 25: hundredth 50 keeps
    // the old picture, 51 to 74 take a new one.
    if ((int)(s->run_time * 100) % 25 != 0)
        screen_copy();
    ortho_end();
    blending_end(s);
    glEnable(GL_DEPTH_TEST);
}

void motion_blur_release() { section_vars_free<motion_blur_data>(); }

// --- efxMotionBlurAccum -----------------------------------------------------------------

namespace {
struct motion_blur_accum_data {
    float decay = 0;
};
} // namespace

void motion_blur_accum_load()
{
    section *s = section_current();
    // The accumulation buffer is checked first; if it is missing, the param count is not looked at
    // and no second message appears.
    if (!section_need(demo_state.gl_accum != 0, "accum buffer is not active") ||
        !section_need(s->param_count == 1, "1 param needed"))
        return;
    section_vars_set(new motion_blur_accum_data{s->params[0]});
}

void motion_blur_accum_init()
{
    // Empties the accumulated picture so that no trail from before the section shows in its first
    // frames.
    if (section_vars<motion_blur_accum_data>())
        glClear(GL_ACCUM_BUFFER_BIT);
}

void motion_blur_accum_run()
{
    const motion_blur_accum_data *d = section_vars<motion_blur_accum_data>();
    if (!d)
        return;
    // Keeps `decay` of the old picture, adds 1 - decay of the new frame and writes the sum back.
    // With a decay of 0.75, an old value of 0.4 and a new one of 0.8 give 0.3 + 0.2 = 0.5.
    glAccum(GL_MULT, d->decay);
    glAccum(GL_ACCUM, 1 - d->decay);
    glAccum(GL_RETURN, 1);
}

void motion_blur_accum_release() { section_vars_free<motion_blur_accum_data>(); }

// --- efxRadialBlur and efxRadialGlow ----------------------------------------------------

namespace {
// The zoom of both radial types: from params `at` on, steps, the per-step
// copy flag, alpha, size and centre ramps.
struct zoom {
    int steps = 0;
    bool copy_each = false;
    // Index 0 is the value at the start of the section, index 1 the value at its end.
    float alpha[2], size[2], x[2], y[2];

    // Takes ten values from p on. Alpha and size come as start and end pairs, but the centre comes
    // as two points, so x and y alternate in the last four.
    void read(const float *p)
    {
        steps = (int)p[0];
        copy_each = p[1] == 1;
        alpha[0] = p[2], alpha[1] = p[3];
        size[0] = p[4], size[1] = p[5];
        x[0] = p[6], y[0] = p[7];
        x[1] = p[8], y[1] = p[9];
    }

    // Draws the steps from copies into the bound texture, with the current
    // blending, under the 0..1 projection.
    void draw(const section *s) const
    {
        // The share of the section that has passed; one of no length stays at its start values.
        const float o = s->duration > 0 ? s->run_time / s->duration : 0;
        const float S = size[0] + (size[1] - size[0]) * o;
        const float X = (1 - o) * x[0] + o * x[1], Y = (1 - o) * y[0] + o * y[1];
        const float cu = screen_viewport.copy_u, cv = screen_viewport.copy_v;
        glColor4f(1, 1, 1, alpha[0] + (alpha[1] - alpha[0]) * o);
        auto quad = [&](int i) {
            // How far step i reaches beyond each edge, growing with the square of i. With S = 1
            // and 4 steps it is 0, 0.25, 1 and 2.25; step 0 covers the screen exactly.
            const float u = S * (float)i * ((float)i / (float)steps);
            // Shifts the texture to move the centre of the zoom. A centre of 0.5 shifts nothing; X
            // = 1 with u = 0.5 gives ds = 0.25.
            const float ds = (X - 0.5f) * u, dt = (0.5f - Y) * u;
            glTexCoord2f(ds, cv + dt);
            glVertex2f(-u, 1 + u);
            glTexCoord2f(ds, dt);
            glVertex2f(-u, -u);
            glTexCoord2f(cu + ds, dt);
            glVertex2f(1 + u, -u);
            glTexCoord2f(cu + ds, cv + dt);
            glVertex2f(1 + u, 1 + u);
        };
        // Copying anew before each step makes it enlarge the result of the steps before. The copy
        // is not allowed between glBegin and glEnd, so each step needs its own pair.
        if (copy_each) {
            for (int i = 0; i < steps; i++) {
                screen_copy();
                glBegin(GL_QUADS);
                quad(i);
                glEnd();
            }
            return;
        }
        // With a single copy each step enlarges the same picture, and all the quads fit in one
        // batch.
        screen_copy();
        glBegin(GL_QUADS);
        for (int i = 0; i < steps; i++)
            quad(i);
        glEnd();
    }
};

struct radial_glow_data {
    float red = 0, green = 0, blue = 0;
    int passes = 0;
    zoom z;
};
} // namespace

void radial_blur_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 10, "10 params needed"))
        return;
    zoom *z = section_vars_set(new zoom);
    z->read(s->params);
}

void radial_blur_run()
{
    section *s = section_current();
    const zoom *z = section_vars<zoom>();
    if (!z)
        return;
    glDisable(GL_DEPTH_TEST);
    blending_begin(s);
    // zoom::draw copies into and draws from whatever is bound, so screen_tex must be bound before
    // it.
    tex_bind(screen_tex);
    ortho_begin();
    z->draw(s);
    ortho_end();
    glClear(GL_DEPTH_BUFFER_BIT);
    blending_end(s);
    glEnable(GL_DEPTH_TEST);
}

void radial_blur_release() { section_vars_free<zoom>(); }

void radial_glow_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 14, "14 params needed"))
        return;
    radial_glow_data *d = section_vars_set(new radial_glow_data);
    d->red = s->params[0];
    d->green = s->params[1];
    d->blue = s->params[2];
    d->passes = (int)s->params[3];
    // The first four params belong to the bright pass; the zoom takes the ten from index 4 to 13.
    d->z.read(s->params + 4);
}

// Works like glow_run, with the zoom in place of the blur: the frame is kept, reduced to its
// bright parts, smeared outwards and added back.
void radial_glow_run()
{
    section *s = section_current();
    const radial_glow_data *d = section_vars<radial_glow_data>();
    if (!d)
        return;
    ortho_begin();
    keep_frame();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    screen_bright_pass(screen_tex, d->red, d->green, d->blue, d->passes);
    // The section's own blending applies to the zoom alone, since add_kept_frame sets its own
    // factors afterwards.
    if (s->blend)
        glBlendFunc(s->blend_src, s->blend_dst);
    else
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The bright pass leaves screen_tex bound (outside the binding cache).
    tex_bind_invalidate();
    tex_bind(screen_tex);
    d->z.draw(s);
    add_kept_frame();
    ortho_end();
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void radial_glow_release() { section_vars_free<radial_glow_data>(); }

// --- efxSwirl ---------------------------------------------------------------------------

namespace {
constexpr int SWIRL_SIZE = 40;

struct swirl_data {
    // Laid out like pos, so one index in strips picks the texture coordinate and the position of
    // the same grid point.
    float tex[SWIRL_SIZE][SWIRL_SIZE][2];   // [column][row]: s, t, fixed at load
    float pos[SWIRL_SIZE][SWIRL_SIZE][2];   // x, y, every frame
    // Each row of cells as one strip over the points of two grid rows. (A
    // strip through all four corners of every cell adds only triangles of
    // no area.)
    GLushort strips[SWIRL_SIZE - 1][2 * SWIRL_SIZE];
    int clear = 0;
    float from = 0, to = 0;
};
} // namespace

void swirl_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 3, "3 params needed") || !section_need(s->spline_count == 1, "1 spline needed"))
        return;
    auto d = std::make_unique<swirl_data>();
    for (int i = 0; i < SWIRL_SIZE; i++)
        for (int j = 0; j < SWIRL_SIZE; j++) {
            // Scaled to the part of the texture that a copy fills, as the viewport stands at load
            // time.
            d->tex[i][j][0] = (float)i / (SWIRL_SIZE - 1) * screen_viewport.copy_u;
            d->tex[i][j][1] = (float)j / (SWIRL_SIZE - 1) * screen_viewport.copy_v;
        }
    for (int j = 0; j < SWIRL_SIZE - 1; j++)
        for (int i = 0; i < SWIRL_SIZE; i++) {
            // Points are numbered column by column: column 2, row 3 is 2 x 40 + 3 = 83, and its
            // neighbour in the next row 84. The largest index is 1599, well within a GLushort.
            d->strips[j][2 * i] = (GLushort)(i * SWIRL_SIZE + j);
            d->strips[j][2 * i + 1] = (GLushort)(i * SWIRL_SIZE + j + 1);
        }
    d->clear = (int)s->params[0];
    d->from = s->params[1];
    d->to = s->params[2];
    section_vars_set(d.release());
}

void swirl_run()
{
    section *s = section_current();
    swirl_data *d = section_vars<swirl_data>();
    if (!d)
        return;
    spline_values v;
    spline_eval(0, s->run_time, v.v);
    // The spline gives the centre, the radius and the twist, in the 0..1 units of the grid.
    const float cx = v.v[0], cy = v.v[1], radius = v.v[2], twist = v.v[3];
    const float step = 1.0f / (SWIRL_SIZE - 1);
    float x = 0;
    for (int i = 0; i < SWIRL_SIZE; i++, x += step) {
        float y = 0;
        for (int j = 0; j < SWIRL_SIZE; j++, y += step) {
            const float dx = x - cx, dy = y - cy;
            const float dist = std::sqrt(dx * dx + dy * dy);
            float *p = d->pos[i][j];
            if (dist < radius) {
                // The turn is strongest at the centre and falls to zero at the radius, so the
                // swirl joins the still part without a tear. A twist of 2, a radius of 0.5 and a
                // distance of 0.1 turn a point by 0.8 radians.
                const float phi = std::atan2(dy, dx) + twist * (radius - dist);
                p[0] = cx + dist * std::cos(phi);
                p[1] = cy + dist * std::sin(phi);
            } else {
                p[0] = x;
                p[1] = y;
            }
        }
    }
    // Pins the outer points to the screen's edges, so that a swirl reaching the border opens no
    // gap there. They may still slide along their edge. It also removes the rounding gathered by
    // adding up step.
    for (int k = 0; k < SWIRL_SIZE; k++) {
        d->pos[k][0][1] = 0;
        d->pos[k][SWIRL_SIZE - 1][1] = 1;
        d->pos[0][k][0] = 0;
        d->pos[SWIRL_SIZE - 1][k][0] = 1;
    }
    glDisable(GL_DEPTH_TEST);
    blending_begin(s);
    tex_bind(screen_tex);
    screen_copy();
    // Follows the copy, which would otherwise catch an empty screen. Depth is cleared in either
    // case, colour only when the first param asks for it.
    glClear(d->clear ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT);
    glColor4f(1, 1, 1, ramp(s, d->from, d->to));
    ortho_begin();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL keeps only the addresses of these arrays, so the section's record must stay alive and in
    // place until the strips are drawn.
    glVertexPointer(2, GL_FLOAT, 0, d->pos);
    glTexCoordPointer(2, GL_FLOAT, 0, d->tex);
    for (const auto &strip : d->strips)
        glDrawElements(GL_TRIANGLE_STRIP, 2 * SWIRL_SIZE, GL_UNSIGNED_SHORT, strip);
    // Array state outlasts this section; left on, later array drawing could read these
    // coordinates.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    ortho_end();
    blending_end(s);
    glEnable(GL_DEPTH_TEST);
}

void swirl_release() { section_vars_free<swirl_data>(); }

// --- efxViewport ------------------------------------------------------------------------

void viewport_load()
{
    // The first spline is the rectangle; the second, if there is one, is the colour viewport_run
    // fills it with.
    section *s = section_current();
    if (!section_need(s->spline_count == 1 || s->spline_count == 2, "1 or 2 splines needed"))
        return;
    section_vars_set(new loaded);
}

// The rectangle is the frame's from here on: the sections after it read it
// (formulas see it as vpWidth and vpHeight) whether or not the frame is drawn.
void viewport_advance()
{
    section *s = section_current();
    if (!section_vars<loaded>())
        return;
    const float w = (float)demo_state.gl_width, h = (float)demo_state.gl_height;
    spline_values rect;
    spline_eval(0, s->run_time, rect.v);
    // The spline speaks in fractions of the configured screen: 0.25 of a width of 800 is 200
    // pixels.
    const int x = (int)(w * rect.v[0]), y = (int)(h * rect.v[1]);
    const int width = (int)(w * rect.v[2]), height = (int)(h * rect.v[3]);
    screen_viewport_t &v = screen_viewport;
    v.x = x;
    v.y = y;
    v.width = width - 1;
    v.height = height - 1;
    // The share of a render-target texture that a copy of this viewport fills. A width of 400 is
    // stored as 399, and with a texture 1024 wide copy_u is 399 / 1024, about 0.39. It has to
    // change together with v.width, because the effects take their texture coordinates from it.
    v.copy_u = (float)(width - 1) / (float)demo_state.gl_rttWidth;
    v.copy_v = (float)(height - 1) / (float)demo_state.gl_rttHeight;
}

// Applies the rectangle that viewport_advance worked out, so the advance has to come first in a
// frame.
void viewport_run()
{
    section *s = section_current();
    if (!section_vars<loaded>())
        return;
    const screen_viewport_t &v = screen_viewport;
    glViewport(v.x, v.y, v.width, v.height);
    if (s->spline_count == 2) {
        spline_values colour;
        spline_eval(1, s->run_time, colour.v);
        glColor4fv(colour.v);
        // The fill is meant to be the spline's colour alone, without the texture that happens to
        // be bound.
        glDisable(GL_TEXTURE_2D);
        ortho_begin();
        draw_screen_quad();
        ortho_end();
        glEnable(GL_TEXTURE_2D);
    }
    // What is drawn into the new viewport starts with fresh depth. glClear does not stop at the
    // viewport's edges, so depth outside the rectangle goes too.
    glClear(GL_DEPTH_BUFFER_BIT);
}

void viewport_release() { section_vars_free<loaded>(); }
