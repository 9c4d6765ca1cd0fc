// The loading phase. After each step the loading section redraws its screen
// and one waiting event is handled, so the window answers and can be closed.
#include "kernel/loading.h"

#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include <GL/glew.h>

#include "kernel/demo.h"
#include "kernel/engine.h"
#include "kernel/mainloop.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "kernel/spline.h"
#include "kernel/timeline.h"
#include "platform/platform.h"
#include "remote/events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Stands in for a missing loading section in debug mode: the phase then
// loads without a screen, and preloads still see a section.
section no_loading_section;

// Set only when debug is on at the start of the phase; the calls of phase_seconds sit in debug
// prints too.
Uint32 phase_start;

double phase_seconds()
{
    // Unsigned subtraction keeps the difference right even if the tick counter wraps; 2500 ticks
    // give 2.5 seconds.
    return (SDL_GetTicks() - phase_start) * 0.001;
}

// Draws the loading screen (when there is one) and handles one event.
void loading_step(section *loading, bool has_screen)
{
    // The run callback takes no argument and finds its data through current_section, which still
    // names the section just loaded when this is called from the second loop.
    demo_state.current_section = loading;
    if (has_screen)
        section_type_of(loading).run();
    SDL_Event event;
    if (FE_Poll(&event))
        event_dispatch(&event);
}

} // namespace

void loading_phase()
{
    demo_state_t &d = demo_state;
    d.play_state = PLAY_LOADING;
    if (d.debug) {
        std::printf("\n%s", debug_separator);
        std::printf("loading: start\n");
        std::fflush(stdout);
        phase_start = SDL_GetTicks();
    }

    section *loading = nullptr;
    // The first loading section in list order supplies the screen.
    for (section *s = d.section_list; s; s = s->next)
        if (s->type == SECTION_TYPE_LOADING) {
            loading = s;
            break;
        }
    const bool has_screen = loading != nullptr;
    if (!loading) {
        dkernel_error("Loading section not found");
        loading = &no_loading_section;
    }

    // Zeroed before the loading screen first runs, so that loading_progress takes its early return
    // and gives 0 instead of dividing by an empty total.
    d.preload_total = d.load_total = d.loaded_count = 0;
    d.current_section = loading;
    // The screen's own section goes through its callbacks ahead of the rest, because every later
    // step draws with the data its load makes.
    if (has_screen) {
        const section_type &t = section_type_of(loading);
        t.preload();
        t.load();
        t.init();
        t.run();
    }
    d.ready_queue = d.active_list = nullptr;
    if (d.debug)
        std::printf("loading: section setup complete, %.2f seconds\n", phase_seconds());

    for (section *s = d.section_list; s; s = s->next) {
        s->ready_next = s->ready_prev = s->active_next = s->active_prev = nullptr;
        // Keeps sections that overlap the played range; demo_end 0 means no end, and slave 1 takes
        // them all. With a range of 10 to 20, a section from 5 to 12 is kept (20 > 5, 10 < 12),
        // while one from 20 to 30 is not (20 > 20 fails).
        if (d.slave == 1 || ((d.demo_end > s->start || d.demo_end == 0) && d.demo_start < s->end)) {
            d.load_total++;
            splines_bind(s);
            ready_queue_insert(s);
        }
    }
    // Row 0 is the loading type, already preloaded above, so neither this total nor the loop below
    // includes it.
    d.preload_total += SECTION_TYPE_COUNT - 1;
    if (d.debug) {
        std::printf("loading: build ready queue, %.2f seconds\n", phase_seconds());
        std::printf("loading: %d sections to be preloaded\n", d.preload_total);
        std::fflush(stdout);
    }

    for (int row = 1; row < SECTION_TYPE_COUNT; row++) {
        d.current_section = loading;
        section_types[row].preload();
        d.loaded_count++;
        loading_step(loading, has_screen);
        // The event handled in loading_step may have asked to quit. The engine is shut down here
        // and the process exits, so the caller does not get control back.
        if (d.quit) {
            message_box("ERROR", "EXITING DEMO");
            engine_shutdown();
            std::exit(0);
        }
    }
    if (d.debug) {
        std::printf("loading: sections preloaded, %.2f seconds\n", phase_seconds());
        std::printf("loading: %d sections to be loaded\n", d.load_total);
        std::fflush(stdout);
    }

    // Keys handled between the steps may rebuild the ready queue, so the
    // sections to load are taken from a copy of it.
    std::vector<section *> to_load;
    for (section *s = d.ready_queue; s; s = s->ready_next)
        to_load.push_back(s);
    for (section *s : to_load) {
        // Load callbacks read their section from current_section, and loading_step points it back
        // at the loading section, so it is set anew on each pass.
        d.current_section = s;
        section_type_of(s).load();
        // Counted before the redraw, so the bar already shows this step.
        d.loaded_count++;
        loading_step(loading, has_screen);
        if (d.quit) {
            engine_shutdown();
            std::exit(0);
        }
    }
    if (d.debug) {
        std::printf("\nloading: sections loaded, %.2f seconds\n", phase_seconds());
        std::fflush(stdout);
    }
    d.current_section = loading;
    if (has_screen)
        section_type_of(loading).end();
}

float loading_progress()
{
    const demo_state_t &d = demo_state;
    if (d.loaded_count == 0)
        return 0;
    // Preloads and loads weigh the same: 45 steps done of 40 preloads and 10 loads give 0.9.
    return (float)d.loaded_count / (float)(d.preload_total + d.load_total);
}

namespace {

// The loading screen's private data.
struct loading_vars {
    // Texture slots, or -1 for a picture that failed to load.
    int back_tex, front_tex;
    // Rectangles hold x at 0 and 2, y at 1 and 3. bar_width is the length of the full bar, and
    // border_width is a share of the window width.
    float bar_color[4], bar_rect[4], bar_width;
    float border_color[4], border_rect[4], border_width;
    float corners[4][2], tex_coords[4][2];
};

void loading_quad(const loading_vars *v, int texture)
{
    // A picture that failed to load is left out, and the rest of the screen is still drawn.
    if (texture < 0)
        return;
    tex_bind(texture);
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2f(v->tex_coords[i][0], v->tex_coords[i][1]);
        glVertex2f(v->corners[i][0], v->corners[i][1]);
    }
    glEnd();
}

} // namespace

void loading_load()
{
    section *s = demo_state.current_section;
    // Parameters are 0-3 bar colour, 4-7 bar rectangle, 8-11 border colour, 12-15 border rectangle
    // and 16 border width. A wrong count returns before vars is set.
    if (s->param_count != 17) {
        section_error("17 params needed");
        return;
    }
    if (s->string_count != 2) {
        section_error("2 strings needed");
        return;
    }
    loading_vars *v = new loading_vars{};
    v->back_tex = tex_load_flagged(s->strings[0].c_str(), TEX_CLAMP);
    v->front_tex = tex_load_flagged(s->strings[1].c_str(), TEX_CLAMP);
    for (int i = 0; i < 4; i++) {
        v->bar_color[i] = s->params[i];
        v->bar_rect[i] = s->params[4 + i];
        v->border_color[i] = s->params[8 + i];
        v->border_rect[i] = s->params[12 + i];
    }
    v->border_width = s->params[16];
    v->bar_width = s->params[6] - s->params[4];
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The vertical coordinate runs against y, since slots keep their rows top first: corner (0, 0)
    // takes (0, 1).
    const float coords[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 2; k++) {
            v->corners[i][k] = corners[i][k];
            v->tex_coords[i][k] = coords[i][k];
        }
    s->vars = v;
}

void loading_run()
{
    const loading_vars *v = static_cast<const loading_vars *>(demo_state.current_section->vars);
    if (!v)
        return;
    const float progress = loading_progress();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Without the depth test the layers cover each other in drawing order: background, foreground,
    // border, bar.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ortho_begin();
    glColor4f(1, 1, 1, 1);
    loading_quad(v, v->back_tex);
    glColor4f(1, 1, 1, progress);
    loading_quad(v, v->front_tex);

    // The border and bar are plain colours. Texturing comes back on below, because the pictures of
    // the next redraw need it.
    glDisable(GL_TEXTURE_2D);
    glColor4fv(v->border_color);
    // A border_width of 0.005 in a window 800 pixels wide gives a line of 4 pixels.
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
    // The left edge stays and the right edge moves: a bar from 0.2 to 0.8 has width 0.6, so at
    // progress 0.5 it ends at 0.5.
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
    // The loading phase swaps no buffers itself, so the screen has to present its own picture.
    frame_present();
}
