// The "loading" section type: a background, a foreground fading in with the
// progress, a border and a bar, redrawn after every step of the loading
// phase.
#include "sections/loading.h"

#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "sections/toolkit.h"

#include <GL/glew.h>

float loading_progress()
{
    const demo_state_t &d = demo_state;
    // Returning here also avoids a division while both totals are still 0. With 3 steps done out
    // of 4 + 8 the result is 0.25.
    if (d.loaded_count == 0)
        return 0;
    return (float)d.loaded_count / (float)(d.preload_total + d.load_total);
}

namespace {

// The loading screen's private data.
struct loading_vars {
    texture_ref back_tex, front_tex;
    // A rectangle is x and y of one corner, then x and y of the opposite one.
    float bar_color[4], bar_rect[4], bar_width;
    float border_color[4], border_rect[4], border_width;
};

// Both pictures fill the viewport, upright.
void loading_quad(int texture)
{
    if (texture < 0)
        return;
    tex_bind(texture);
    draw_quad(quad_unit, quad_upright);
}

} // namespace

void loading_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 17, "17 params needed") ||
        !section_need(s->string_count == 2, "2 strings needed"))
        return;
    // Stored before the pictures load, so a picture that fails leaves a negative slot, which
    // loading_quad skips, and the border and bar still appear.
    loading_vars *v = section_vars_set(new loading_vars{});
    v->back_tex.slot = tex_load_flagged(s->strings[0].c_str(), TEX_CLAMP);
    v->front_tex.slot = tex_load_flagged(s->strings[1].c_str(), TEX_CLAMP);
    for (int i = 0; i < 4; i++) {
        v->bar_color[i] = s->params[i];
        v->bar_rect[i] = s->params[4 + i];
        v->border_color[i] = s->params[8 + i];
        v->border_rect[i] = s->params[12 + i];
    }
    v->border_width = s->params[16];
    v->bar_width = s->params[6] - s->params[4];
}

void loading_run()
{
    const loading_vars *v = section_vars<loading_vars>();
    if (!v)
        return;
    const float progress = loading_progress();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ortho_begin();
    glColor4f(1, 1, 1, 1);
    loading_quad(v->back_tex.slot);
    // Progress is the alpha, so the front picture hides the back one more with each step.
    glColor4f(1, 1, 1, progress);
    loading_quad(v->front_tex.slot);

    // With texturing on, the border and bar would take their colours from the last picture bound.
    glDisable(GL_TEXTURE_2D);
    glColor4fv(v->border_color);
    // The width is a share of the window's: 0.005 of 1000 pixels gives a line of 5.
    glLineWidth((float)demo_state.gl_width * v->border_width);
    const float *b = v->border_rect;
    glBegin(GL_LINE_LOOP);
    glVertex2f(b[0], b[1]);
    glVertex2f(b[0], b[3]);
    glVertex2f(b[2], b[3]);
    glVertex2f(b[2], b[1]);
    glEnd();
    glLineWidth(1);

    glColor4fv(v->bar_color);
    const float *r = v->bar_rect;
    // A bar from 0.2 to 0.8 ends at 0.2 + 0.6 * 0.5 = 0.5 when half is loaded.
    const float x2 = r[0] + v->bar_width * progress;
    glBegin(GL_QUADS);
    glVertex2f(r[0], r[1]);
    glVertex2f(r[0], r[3]);
    glVertex2f(x2, r[3]);
    glVertex2f(x2, r[1]);
    glEnd();

    glEnable(GL_TEXTURE_2D);
    ortho_end();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    // Presented here, so that each step shows at once.
    frame_present();
}

void loading_release() { section_vars_free<loading_vars>(); }
