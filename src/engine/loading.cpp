// The loading phase. After each step the loading section redraws its screen
// and one waiting event is handled, so the window answers and can be closed.
#include "engine/loading.h"

#include "gfx/video.h"

#include "core/demo.h"
#include "engine/engine.h"
#include "engine/mainloop.h"
#include "core/messages.h"
#include "core/section.h"
#include "core/spline.h"
#include "engine/timeline.h"
#include "platform/platform.h"
#include "remote/events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

bool loading_screen_drawn = true;

namespace {

// Stands in for a missing loading section in debug mode: the phase then
// loads without a screen, and preloads still see a section.
section no_loading_section;

Uint32 phase_start;

double phase_seconds()
{
    return (SDL_GetTicks() - phase_start) * 0.001;
}

// Draws the loading screen (when there is one) and handles one event.
void loading_step(section *loading, bool has_screen)
{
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
    for (section *s = d.section_list; s; s = s->next)
        if (s->type == SECTION_TYPE_LOADING) {
            loading = s;
            break;
        }
    const bool has_screen = loading != nullptr;
    const bool drawn = has_screen && loading_screen_drawn;
    if (!loading) {
        dkernel_error("Loading section not found");
        loading = &no_loading_section;
    }

    d.preload_total = d.load_total = d.loaded_count = 0;
    d.current_section = loading;
    if (has_screen) {
        const section_type &t = section_type_of(loading);
        t.preload();
        t.load();
        t.init();
        if (drawn)
            t.run();
    }
    d.ready_queue = d.active_list = nullptr;
    if (d.debug)
        std::printf("loading: section setup complete, %.2f seconds\n", phase_seconds());

    for (section *s = d.section_list; s; s = s->next) {
        s->ready_next = s->ready_prev = s->active_next = s->active_prev = nullptr;
        if (d.slave == 1 || ((d.demo_end > s->start || d.demo_end == 0) && d.demo_start < s->end)) {
            d.load_total++;
            message_place here(s->source.c_str(), s->source_line);
            splines_bind(s);
            ready_queue_insert(s);
        }
    }
    d.preload_total += SECTION_TYPE_COUNT - 1;
    if (d.debug) {
        std::printf("loading: build ready queue, %.2f seconds\n", phase_seconds());
        std::printf("loading: %d sections to be preloaded\n", d.preload_total);
        std::fflush(stdout);
    }

    for (int row = 1; row < SECTION_TYPE_COUNT; row++) {
        d.current_section = loading;
        section_registry()[row].preload();
        d.loaded_count++;
        loading_step(loading, drawn);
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
        d.current_section = s;
        message_place here(s->source.c_str(), s->source_line);
        section_type_of(s).load();
        d.loaded_count++;
        loading_step(loading, drawn);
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
