// The timeline's lists and clock, and the playback operations that move it.
// The ready queue is sorted by start so that starting looks only at its head;
// the active list is sorted by layer, which is the drawing order.
#include "engine/timeline.h"

#include "core/demo.h"
#include "core/section.h"
#include "expr/expr.h"
#include "models/vecmath.h"
#include "sound/sound.h"

#include <SDL.h>

float clock_seconds()
{
    return (float)SDL_GetTicks() * 0.001f;
}

// Leaves last_tick and both lists alone, so a caller moving the clock back must also rebuild the
// lists and call timer_start.
void time_reset()
{
    demo_state.time = demo_state.demo_start;
    demo_state.time_step = 0;
    demo_state.frame_time = 0;
    demo_state.fps_time = 0;
    demo_state.fps_value = 0;
    demo_state.frame_count = 0;
    demo_state.fps_frames = 0;
    demo_state.quit = 0;
    rand_seed(0, 0);
    expr_rand_restart();
}

// Sets the base of the next frame's difference; without it the first time_advance would add all
// the time since the old last_tick.
void timer_start()
{
    demo_state.last_tick = clock_seconds();
}

void fps_update(float dt)
{
    demo_state.fps_frames++;
    demo_state.fps_time += dt;
    // The rate is an average over just more than 0.3 s: with frames of 0.04 s the eighth brings
    // the sum to 0.32, giving 8 / 0.32 = 25.
    if (demo_state.fps_time > 0.3f) {
        demo_state.fps_value = (float)demo_state.fps_frames / demo_state.fps_time;
        demo_state.fps_frames = 0;
        demo_state.fps_time = 0;
    }
}

void time_advance()
{
    demo_state_t &d = demo_state;
    if (d.record) {
        // Recording steps by a fixed amount however long the frame took to draw: 0.04 s at 25
        // frames per second.
        d.frame_time = 1.0f / d.record_fps;
    } else {
        d.now_tick = clock_seconds();
        d.frame_time = d.now_tick - d.last_tick;
        d.last_tick = d.now_tick;
    }
    d.frame_count++;
    d.time_step = d.frame_time;
    d.time += d.frame_time;
    fps_update(d.frame_time);
}

// Keeps last_tick current while time stands still, so that the first time_advance afterwards does
// not jump by the length of the pause.
void time_idle()
{
    demo_state_t &d = demo_state;
    d.now_tick = clock_seconds();
    d.frame_count++;
    d.frame_time = d.now_tick - d.last_tick;
    d.last_tick = d.now_tick;
    d.time_step = 0;
    fps_update(d.frame_time);
}

void ready_queue_insert(section *s)
{
    // link is the pointer that leads to the current node, so inserting at the head needs no case
    // of its own.
    section **link = &demo_state.ready_queue;
    section *prev = nullptr;
    while (*link && (*link)->start < s->start) {
        prev = *link;
        link = &(*link)->ready_next;
    }
    s->ready_next = *link;
    s->ready_prev = prev;
    if (*link)
        (*link)->ready_prev = s;
    *link = s;
}

void active_list_insert(section *s)
{
    section **link = &demo_state.active_list;
    section *prev = nullptr;
    while (*link && (*link)->layer < s->layer) {
        prev = *link;
        link = &(*link)->active_next;
    }
    s->active_next = *link;
    s->active_prev = prev;
    if (*link)
        (*link)->active_prev = s;
    *link = s;
}

void timeline_end_due()
{
    section *s = demo_state.active_list;
    while (s) {
        // Read before unlinking, which clears active_next.
        section *next = s->active_next;
        if (demo_state.time >= s->end) {
            if (s->active_prev)
                s->active_prev->active_next = next;
            else
                demo_state.active_list = next;
            if (next)
                next->active_prev = s->active_prev;
            s->active_next = s->active_prev = nullptr;
            // end() takes no argument; the section it is called for is set here first.
            demo_state.current_section = s;
            section_type_of(s).end();
        }
        s = next;
    }
}

void timeline_start_due()
{
    demo_state_t &d = demo_state;
    while (section *s = d.ready_queue) {
        if (s->start > d.time)
            break;
        // Unlinked whether it starts or is already over; the loop goes on only because the head
        // moves.
        d.ready_queue = s->ready_next;
        if (d.ready_queue)
            d.ready_queue->ready_prev = nullptr;
        s->ready_next = s->ready_prev = nullptr;
        if (d.time < s->end) {
            // Counts from the section's own start: one starting at 10 and met at 10.5 begins with
            // 0.5 already run.
            s->run_time = d.time - s->start;
            d.current_section = s;
            section_type_of(s).init();
            active_list_insert(s);
        }
    }
}

void timeline_rebuild()
{
    demo_state_t &d = demo_state;
    section *s = d.active_list;
    // The old chain is still walked through s and its saved next.
    d.active_list = nullptr;
    d.ready_queue = nullptr;
    while (s) {
        section *next = s->active_next;
        d.current_section = s;
        section_type_of(s).end();
        s = next;
    }
    for (s = d.section_list; s; s = s->next) {
        s->run_time = 0;
        s->ready_next = s->ready_prev = s->active_next = s->active_prev = nullptr;
        // A demo_end of 0 sets no limit. Sections already under way are queued too: at time 12 one
        // from 10 to 20 is started again by timeline_start_due, with run_time 2.
        if ((d.demo_end > s->start || d.demo_end == 0) && d.time < s->end)
            ready_queue_insert(s);
    }
}

void playback_play()
{
    // A rebuild here would end and restart the sections now running.
    if (demo_state.play_state == PLAY_PLAYING)
        return;
    demo_state.play_state = PLAY_PLAYING;
    timeline_rebuild();
    if (demo_state.sound)
        sound_resume_all();
}

void playback_pause()
{
    demo_state.time_step = 0;
    demo_state.play_state = PLAY_PAUSED;
    if (demo_state.sound)
        sound_pause_all();
}

void playback_rewind()
{
    // Keeps only the paused bit of the old state, so rewinding from pause remains paused.
    demo_state.play_state = (demo_state.play_state & PLAY_PAUSED) | PLAY_REWIND;
    if (demo_state.sound)
        sound_pause_all();
}

void playback_forward()
{
    demo_state.play_state = (demo_state.play_state & PLAY_PAUSED) | PLAY_FORWARD;
    if (demo_state.sound)
        sound_pause_all();
}

void playback_restart()
{
    demo_state.play_state = PLAY_PLAYING;
    if (demo_state.sound) {
        sound_close();
        sound_init();
    }
    // The rebuild compares sections with the reset time, so the reset goes first. The timer starts
    // last, keeping the time spent on sound and on ending sections out of the first frame.
    time_reset();
    timeline_rebuild();
    timer_start();
}
