// The render's loop: the timeline stepped exactly 1/fps a frame, the
// frames before the range warmed up as the plan says, every frame and its
// sound handed to the encoders; and --plan's printed pieces, balanced on a
// timed sample of frames when asked.
#include "engine/render.h"
#include "engine/profile.h"

#include "core/demo.h"
#include "core/section.h"
#include "engine/mainloop.h"
#include "engine/plan.h"
#include "engine/render_encoder.h"
#include "gfx/capture.h"
#include "sound/sound.h"

#include <GL/glew.h>
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Frames the timeline plays from demo_start to demo_end at this rate, as
// the clock steps them (in floats, as time_advance adds them up).
long production_frames(float fps)
{
    const demo_state_t &d = demo_state;
    float end = d.demo_end;
    if (end <= 0) {
        // No end set: the end of the last section the timeline plays.
        for (const section *s = d.section_list; s; s = s->next)
            if (s->type != 0)
                end = std::max(end, s->end);
    }
    const float step = 1.0f / fps;
    long n = 0;
    for (float t = d.demo_start; !(t > end) && n < 100000000; t += step)
        n++;
    return n;
}

namespace {

void progress(long done, long total, double seconds, bool last)
{
    static double shown = -1;
    if (render.quiet || (!last && seconds - shown < 0.25))
        return;
    shown = seconds;
    const double rate = seconds > 0 ? (double)done / seconds : 0;
    const long left = rate > 0 ? std::lround((double)(total - done) / rate) : 0;
    constexpr int WIDTH = 30;
    const int filled = total > 0 ? (int)(WIDTH * done / total) : WIDTH;
    std::string bar(WIDTH, '.');
    std::fill(bar.begin(), bar.begin() + filled, '#');
    // A program reading the progress gets a whole line each time, naming
    // the range when there is one (the pieces of a farm tell theirs apart).
    const bool terminal = isatty(2) && !render.progress_lines;
    if (!terminal && !render.progress_lines && !last && done % std::max(1L, total / 10) != 0)
        return;
    std::string range;
    if (render.progress_lines && (render.first > 0 || render.last >= 0))
        range = " (frames " + std::to_string(render.first) + ":" + std::to_string(render.first + total) + ")";
    std::fprintf(stderr, "%srender [%s] %ld/%ld frames  %.1f fps  %ld:%02ld left%s%s", terminal ? "\r" : "",
                 bar.c_str(), done, total, rate, left / 60, left % 60, range.c_str(), terminal && !last ? "" : "\n");
    std::fflush(stderr);
}

void frame_dropped(unsigned) {}

// Seconds each frame of [0, last) takes: the production is played through
// once, `sampled` frames spread over it drawn (and finished) and timed, the
// others advanced and timed; a frame not drawn costs what the drawn one
// before it cost. `advance` gets the mean cost of an advanced frame.
std::vector<double> frame_costs(long last, long sampled, double *advance)
{
    demo_state_t &d = demo_state;
    const long k = std::max(1L, last / sampled);
    std::vector<double> cost((size_t)last, 0);
    double advanced = 0;
    long advanced_count = 0;
    std::vector<short> samples;
    record_sink = frame_dropped;
    d.play_state = PLAY_PLAYING;
    while (!d.quit && (long)d.frame_count < last) {
        const long n = (long)d.frame_count;
        const bool drawn = n % k == 0;
        const auto start = std::chrono::steady_clock::now();
        frame_step(drawn ? frame_mode::drawn : frame_mode::advanced);
        if (drawn)
            glFinish();
        frame_sound(n, samples);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (drawn) {
            cost[(size_t)n] = seconds;
        } else {
            cost[(size_t)n] = cost[(size_t)(n - n % k)];
            advanced += seconds;
            advanced_count++;
        }
    }
    record_sink = nullptr;
    *advance = advanced_count ? advanced / (double)advanced_count : 0;
    return cost;
}

// The boundaries of n pieces of [first, last), balanced on a timed sample
// of 160 frames; or, given a profile, on every frame's profiled sections
// plus what a frame costs beyond its sections (reading back and encoding:
// the median difference over a sample of 40 timed frames).
std::vector<long> balanced_bounds(long first, long last, long n)
{
    double advance = 0;
    const bool profiled = !render_profile.empty();
    std::vector<double> cost = frame_costs(last, profiled ? 40 : 160, &advance);
    if (profiled) {
        const std::vector<double> ms =
            profile_costs_at(render_profile, last, demo_state.demo_start, demo_state.record_fps);
        const long k = std::max(1L, last / 40);
        std::vector<double> beyond;
        for (long f = 0; f < last; f += k)
            beyond.push_back(cost[(size_t)f] - ms[(size_t)f] / 1000);
        std::nth_element(beyond.begin(), beyond.begin() + (long)beyond.size() / 2, beyond.end());
        const double base = std::max(0.0, beyond[beyond.size() / 2]);
        for (long f = 0; f < last; f++)
            cost[(size_t)f] = base + ms[(size_t)f] / 1000;
    }
    return plan_balanced_bounds(first, last, n, cost, advance, demo_state.record_fps);
}

// The plans of the pieces the farm would make of the range, and what they
// draw in all.
int plan_print()
{
    const long first = render.first, last = render.last;
    long n = std::min<long>(render.plan, last - first);
    std::vector<long> bounds;
    for (long i = 0; i <= n; i++)
        bounds.push_back(first + (last - first) * i / n);
    if (render.balance)
        bounds = balanced_bounds(first, last, n);
    n = (long)bounds.size() - 1;
    long drawn = 0;
    for (long i = 0; i < n; i++) {
        const long a = bounds[(size_t)i], b = bounds[(size_t)i + 1];
        const render_plan p = plan_range(a, b, demo_state.record_fps);
        std::printf("piece %ld of %ld: frames %ld:%ld, warm-up advances %ld frames and draws %ld\n", i + 1, n, a, b,
                    p.advanced(), p.warm_drawn());
        for (const std::string &reason : p.reasons)
            std::printf("  %s\n", reason.c_str());
        drawn += (b - a) + p.warm_drawn();
    }
    std::printf("drawn in all: %ld frames for %ld (%.2fx)\n", drawn, last - first,
                (double)drawn / (double)(last - first));
    std::fflush(stdout);
    return 0;
}
} // namespace

int render_run()
{
    if (render.plan > 0)
        return plan_print();
    demo_state_t &d = demo_state;
    render_output *j = active_output;
    if (!render.audio_only)
        frames_begin();
    // Only the soundtrack: nothing but the sound sections is run.
    if (render.audio_only)
        for (section *s = d.section_list; s; s = s->next)
            if (std::strcmp(section_type_of(s).name, "sound") != 0)
                s->enabled = 0;

    // The frames before the range: advanced, and drawn from the first one
    // whose picture or settings reach it.
    const render_plan plan = plan_range(render.first, j->total, d.record_fps);
    if (!render.quiet && render.first > 0) {
        std::fprintf(stderr, "tessera: warm-up advances %ld frames and draws %ld\n", plan.advanced(),
                     plan.warm_drawn());
        for (const std::string &reason : plan.reasons)
            std::fprintf(stderr, "  %s\n", reason.c_str());
    }
    record_sink = frame_to_encoder;
    profile_from_frame(render.first);   // the warm-up's frames are not the video's
    std::vector<short> samples;
    const auto start = std::chrono::steady_clock::now();
    d.play_state = PLAY_PLAYING;
    while (!d.quit && (long)d.frame_count < j->total && !render_interrupted && !j->write_failed) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        const long n = (long)d.frame_count;
        frame_step(plan.draws(n) ? frame_mode::drawn : frame_mode::advanced);
        if ((long)d.frame_count == n)
            continue;
        frame_sound(n, samples);
        if (n >= render.first && !sound_to_encoder(samples))
            j->write_failed = true;
        progress(n + 1, j->total, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 false);
    }
    record_sink = nullptr;
    if (render_interrupted) {
        std::fprintf(stderr, "\ntessera: render interrupted; no file written\n");
        return 128 + render_interrupted;
    }
    if (!render.audio_only && !frames_end())
        return 1;
    if ((long)d.frame_count < j->total) {
        std::fprintf(stderr, "tessera: the production ended after %u of %ld frames\n", d.frame_count, j->total);
        return 1;
    }
    progress(j->total, j->total, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
             true);
    if (!encoders_finish())
        return 1;
    if (!render.quiet)
        std::fprintf(stderr, "tessera: wrote %s (%ld frames at %g fps)\n", render.output.c_str(),
                     render.audio_only ? 0L : j->encoded, (double)d.record_fps);
    return 0;
}
