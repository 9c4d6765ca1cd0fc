// The main loop, the frame's steps and the event table. Events are drained
// one per turn before any frame is drawn; while playback is not running the
// timeline is rebuilt every frame, so the frozen moment is redrawn from
// scratch and edits show at once.
#include "engine/mainloop.h"

#include "gfx/capture.h"
#include "gfx/preview.h"
#include "engine/reload.h"
#include "engine/markers.h"
#include "engine/profile.h"
#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "models/camera.h"
#include "core/demo.h"
#include "core/messages.h"
#include "core/section.h"
#include "engine/timeline.h"
#include "remote/events.h"
#include "engine/slave.h"
#include "sound/mixer.h"
#include "sound/sound.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cmath>
#include <cstdio>

const char debug_separator[] = "============================================================\n";

namespace {

// SDL's user event number that carries network requests.
constexpr int NETWORK_EVENT = 24;

// Whether the frame being drawn may stop for an edit that has come in: in
// the main loop of an engine an editor drives, never in a recording, and
// only while the picture on the screen is recent, so that a stream of edits
// cannot keep every frame from the screen.
bool frame_may_stop = false;
constexpr Uint32 STOP_WITHIN_MS = 100;
Uint32 last_shown_tick = 0;

void mouse_update()
{
    demo_state_t &d = demo_state;
    int x = 0, y = 0;
    d.mouse_buttons = SDL_GetMouseState(&x, &y);
    d.mouse_x = x;
    d.mouse_y = y;
    d.mouse_dx = d.gl_width / 2 - x;
    d.mouse_dy = d.gl_height / 2 - y;
    if (d.mouse_buttons & 1) {
        SDL_ShowCursor(0);
        SDL_WarpMouse((Uint16)(d.gl_width / 2), (Uint16)(d.gl_height / 2));
    } else if (d.debug) {
        SDL_ShowCursor(1);
    }
}

void key_down(int key)
{
    demo_state_t &d = demo_state;
    switch (key) {
    case SDLK_ESCAPE:
        d.quit = 1;
        return;
    case SDLK_s:
        screenshot_save();
        return;
    default:
        break;
    }
    if (key >= 0 && key < KEY_STATE_SIZE)
        d.key_state[key] = 1;
    if (!d.debug)
        return;
    switch (key) {
    case SDLK_f:
        d.fps = 1 - d.fps;
        d.timing = 0;
        break;
    case SDLK_t:
        d.timing = 1 - d.timing;
        d.fps = 0;
        break;
    case SDLK_RETURN:
        std::printf("%f\n", d.time);
        std::fflush(stdout);
        break;
    case SDLK_SPACE:
        if (d.play_state == PLAY_PLAYING)
            playback_pause();
        else
            playback_play();
        break;
    case SDLK_F1:
        playback_restart();
        break;
    case SDLK_F2:
        playback_rewind();
        break;
    case SDLK_F3:
        playback_forward();
        break;
    case SDLK_LEFTBRACKET:
    case SDLK_RIGHTBRACKET:
        marker_jump(key == SDLK_LEFTBRACKET ? -1 : 1);
        break;
    default:
        break;
    }
}

void key_up(int key)
{
    if (key >= 0 && key < KEY_STATE_SIZE)
        demo_state.key_state[key] = 0;
    if (key == SDLK_F2 || key == SDLK_F3) {
        if (demo_state.play_state & PLAY_PAUSED)
            playback_pause();
        else
            playback_play();
    }
}

} // namespace

void event_dispatch(const SDL_Event *event)
{
    switch (event->type) {
    case SDL_KEYDOWN:
        key_down(event->key.keysym.sym);
        break;
    case SDL_KEYUP:
        key_up(event->key.keysym.sym);
        break;
    case SDL_QUIT:
        demo_state.quit = 1;
        break;
    case NETWORK_EVENT:
        net_event(event);
        break;
    default:
        break;
    }
}

void timeline_frame(frame_mode mode)
{
    demo_state_t &d = demo_state;
    const bool drawn = mode == frame_mode::drawn;
    timeline_end_due();
    timeline_start_due();
    // The frame's rectangle, as a drawn frame's start sets it.
    if (drawn)
        frame_begin(1);
    else
        viewport_update();
    current_camera = nullptr;   // a camera section of this frame sets it
    for (section *s = d.active_list; s; s = s->active_next) {
        if (d.time < s->end) {
            d.current_section = s;
            if (s->enabled) {
                const section_type &t = section_type_of(s);
                t.advance();
                if (drawn) {
                    tex_bind_invalidate();
                    d.current_section = s;
                    profile_run_begin(s);
                    t.run();
                    profile_run_end(s);
                }
            }
            s->run_time = d.time - s->start;
        } else {
            dkernel_warning("Finished section not detected");
        }
        if (drawn && frame_may_stop && slave_edit_waiting()) {
            // What is left of this frame would show the timeline as it
            // was: the edit runs now and the next frame shows it.
            dkernel_trace("a frame was stopped for an edit");
            profile_frame_stopped();
            return;
        }
    }
    if (!drawn)
        return;
    frame_begin(0);
    if (d.record)
        record_frame();
    frame_end();
    preview_frame();
    if (d.fps)
        overlay_fps();
    else if (d.timing)
        overlay_info({sound_cpu_usage(), sound_channels_playing()});
    reload_overlay();
    screenshot_frame_end();
    frame_present();
    last_shown_tick = SDL_GetTicks();
    profile_frame_end();
}

void frame_step(frame_mode mode)
{
    demo_state_t &d = demo_state;
    mouse_update();

    if (d.demo_end > 0 && d.time > d.demo_end) {
        if (d.loop) {
            playback_restart();
        } else if (d.debug) {
            d.time = d.demo_end;
            playback_pause();
        } else {
            d.quit = 1;
            return;
        }
    }

    if (d.play_state == PLAY_PLAYING) {
        timeline_frame(mode);
        time_advance();
    } else {
        timeline_frame(mode);
        time_idle();
        if (d.play_state & PLAY_REWIND) {
            d.time -= 10 * d.frame_time;
            if (d.time < d.demo_start) {
                d.time = d.demo_start;
                playback_pause();
            }
        } else if (d.play_state & PLAY_FORWARD) {
            d.time += 10 * d.frame_time;
            if (d.demo_end > 0 && d.time > d.demo_end) {
                d.time = d.demo_end;
                playback_pause();
            }
        }
        timeline_rebuild();
    }
    glColor4f(1, 1, 1, 1);
    if (d.sound)
        sound_update();
}

void frame_sound(long n, std::vector<short> &samples)
{
    auto first_sample = [](long frame) { return std::lround((double)frame * MIX_RATE / demo_state.record_fps); };
    const long count = first_sample(n + 1) - first_sample(n);
    samples.assign((size_t)count * 2, 0);
    if (demo_state.sound)
        mix_render(samples.data(), (int)count);
}

void main_loop()
{
    demo_state_t &d = demo_state;
    if (d.debug) {
        std::printf("\n%s", debug_separator);
        std::printf("main demo loop!\n");
        std::printf("%s", debug_separator);
        std::fflush(stdout);
    }
    d.play_state = PLAY_PLAYING;
    std::vector<short> samples;
    while (!d.quit) {
        SDL_Event event;
        if (slave_run_taken()) {
            continue;
        } else if (FE_Poll(&event)) {
            event_dispatch(&event);
        } else {
            reload_frame();
            const bool playing = d.play_state == PLAY_PLAYING;
            const long n = (long)d.frame_count;
            frame_may_stop = d.slave && !d.record && !sound_offline && SDL_GetTicks() - last_shown_tick < STOP_WITHIN_MS;
            frame_step();
            frame_may_stop = false;
            if (sound_offline && playing)
                frame_sound(n, samples);
        }
    }
}
