// The warm-up plan of a render range. Sections run in the frames whose time
// lies in [start, end); a frame's picture starts cleared, so what one frame
// draws reaches a later one only through state the GL keeps: the pictures of
// history types, the accumulation buffer, the render buffers and the
// settings a section leaves behind. Dependencies point back in time, so one
// pass from the last frame down marks every frame a drawn frame needs.
#include "engine/plan.h"

#include "core/demo.h"
#include "core/section.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

namespace {

// A section that carries something, with the frames it runs in before the
// range ends: [from, to], empty when to < from.
struct carrier {
    const section *s;
    section_carry carry;
    long from, to;

    bool runs(long n) const { return from <= n && n <= to; }
};

// The write of buffer `buffer` that `reader` sees in frame n: the writer
// and the frame of its last write, or none when none came before. A writer
// in frame n itself counts only when it draws earlier in that frame (a
// lower layer); with no reader, only the frames before n count.
struct buffer_write {
    const carrier *c;
    long last;
};

std::optional<buffer_write> last_write(const std::vector<carrier> &all, int buffer, long n, const section *reader)
{
    const carrier *best = nullptr;
    long best_at = -1;
    for (const carrier &w : all) {
        if (!(w.carry.writes & (1u << buffer)))
            continue;
        long at = -1;
        if (reader && w.runs(n) && w.s->layer < reader->layer)
            at = n;
        else if (w.from <= n - 1)
            at = std::min(w.to, n - 1);
        if (at > best_at || (at == best_at && at >= 0 && best && w.s->layer > best->s->layer)) {
            best = &w;
            best_at = at;
        }
    }
    if (!best || best_at < 0)
        return std::nullopt;
    return buffer_write{best, best_at};
}

// "frame 7", "frames 3-9", "frames 3-9, 12".
std::string frames_text(std::vector<long> frames)
{
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    std::string text = frames.size() == 1 ? "frame " : "frames ";
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
            j++;
        if (i > 0)
            text += ", ";
        text += std::to_string(frames[i]);
        if (j > i)
            text += "-" + std::to_string(frames[j]);
        i = j + 1;
    }
    return text;
}

// Times of frames 0..count-1 as the clock steps them from demo_start by
// 1/fps in floats.
std::vector<float> frame_times(long count, float fps)
{
    std::vector<float> times;
    times.reserve((size_t)std::max(count, 0L));
    const float step = 1.0f / fps;
    float t = demo_state.demo_start;
    for (long n = 0; n < count; n++, t += step)
        times.push_back(t);
    return times;
}

// How a section is named in plans: 'id' (type), or its type and where its
// header stands when it has no id.
std::string section_name(const section *s)
{
    const std::string type = section_type_name(s->type);
    if (s->id[0])
        return "'" + std::string(s->id) + "' (" + type + ")";
    if (!s->source.empty())
        return type + " at " + s->source + ", line " + std::to_string(s->source_line);
    return type;
}

} // namespace

long render_plan::warm_drawn() const { return (long)std::count(drawn.begin(), drawn.end(), true); }

render_plan plan_range(long first, long last, float fps)
{
    render_plan plan;
    plan.first = first;
    plan.last = last;
    const std::vector<float> times = frame_times(last, fps);

    // Script order: the list holds the newest first.
    std::vector<const section *> sections;
    for (const section *s = demo_state.section_list; s; s = s->next)
        if (s->type != SECTION_TYPE_LOADING)
            sections.push_back(s);
    std::reverse(sections.begin(), sections.end());

    std::vector<carrier> all;
    for (const section *s : sections) {
        const section_carry c = section_carry_of(s);
        if (!c.kinds)
            continue;
        const long from = std::lower_bound(times.begin(), times.end(), s->start) - times.begin();
        const long to = (std::lower_bound(times.begin(), times.end(), s->end) - times.begin()) - 1;
        if (from <= to)
            all.push_back({s, c, from, to});
    }

    // upto[n]: frame n's picture must be right up to this layer (the
    // sections of higher layers draw too, but what they leave reaches
    // nothing the range shows); NONE: frame n is not needed.
    // settings[n]: drawn for what its sections leave to the next frames.
    constexpr int NONE = INT_MIN, ALL = INT_MAX;
    std::vector<int> upto((size_t)last, NONE);
    std::vector<char> settings((size_t)last, 0);
    std::fill(upto.begin() + first, upto.end(), ALL);
    // Per section: the frames before the range it made drawn, and why.
    struct cause {
        std::vector<long> frames;
        std::string why;
    };
    std::vector<cause> causes(all.size());
    auto need = [&](size_t who, long from, long to, int layer, const std::string &why) {
        for (long n = from; n <= to; n++) {
            if (upto[(size_t)n] >= layer)
                continue;
            upto[(size_t)n] = layer;
            if (n < first) {
                causes[who].frames.push_back(n);
                causes[who].why = why;
            }
        }
    };
    std::vector<char> done(all.size(), 0);   // a history or viewport asked for its frames
    for (long n = last - 1; n >= 0; n--) {
        const int limit = upto[(size_t)n];
        if (limit == NONE)
            continue;
        for (size_t i = 0; i < all.size(); i++) {
            const carrier &c = all[i];
            if (!c.runs(n) || c.s->layer > limit)
                continue;
            // Its latest drawn frame comes first and asks for all the others;
            // its picture holds what lies below it.
            if ((c.carry.kinds & (CARRY_HISTORY | CARRY_ACCUM_BUFFER)) && !done[i]) {
                done[i] = 1;
                if (c.from < n)
                    need(i, c.from, n - 1, c.s->layer,
                         c.carry.kinds & CARRY_HISTORY ? "builds its picture over all its frames:"
                                                       : "builds the accumulation buffer over all its frames:");
            }
            if (c.carry.kinds & CARRY_BUFFER_READ)
                for (int b = 0; b < 32; b++) {
                    if (!(c.carry.reads & (1u << b)))
                        continue;
                    const std::optional<buffer_write> w = last_write(all, b, n, c.s);
                    if (w && w->last < n)
                        need(i, w->last, w->last, w->c->s->layer,
                             "reads render buffer " + std::to_string(b) + ", written in");
                }
        }
        // A viewport that ran at or before this frame: its frames, and the
        // last frame of each type that copies the screen before it (what
        // its copies did not cover is theirs).
        for (size_t i = 0; i < all.size(); i++) {
            const carrier &v = all[i];
            if (!(v.carry.kinds & CARRY_VIEWPORT) || v.from > n || done[i])
                continue;
            done[i] = 1;
            const std::string why = "copies another part of the screen than the whole, which later frames can show:";
            if (v.from < n)
                need(i, v.from, std::min(v.to, n - 1), ALL, why);
            std::vector<const carrier *> latest(SECTION_TYPE_COUNT, nullptr);
            for (const carrier &c : all)
                if ((c.carry.kinds & CARRY_SCREEN_COPY) && c.from < v.from) {
                    // A repeated section copies as its child's type does.
                    const int type = c.carry.kinds & CARRY_CHILD ? section_type_find(c.s->strings[0].c_str()) : c.s->type;
                    const carrier *&l = latest[(size_t)std::max(type, 0)];
                    if (!l || std::min(c.to, v.from - 1) > std::min(l->to, v.from - 1))
                        l = &c;
                }
            for (const carrier *c : latest)
                if (c)
                    need(i, std::min(c->to, v.from - 1), std::min(c->to, v.from - 1), c->s->layer, why);
            // The same for render buffers: what a copy into one under the
            // viewport leaves of it is the last write before.
            for (int b = 0; b < 32; b++)
                if (const std::optional<buffer_write> w = last_write(all, b, v.from, nullptr))
                    need(i, w->last, w->last, w->c->s->layer, why);
        }
    }
    // Before each run of drawn frames: the last frame of every section that
    // leaves GL settings to the frames after it.
    for (long n = 1; n < last; n++) {
        if (upto[(size_t)n] == NONE || upto[(size_t)n - 1] != NONE)
            continue;
        for (size_t i = 0; i < all.size(); i++) {
            const carrier &c = all[i];
            if (!(c.carry.kinds & CARRY_SETTINGS) || c.from > n - 1)
                continue;
            const long g = std::min(c.to, n - 1);
            if (upto[(size_t)g] == NONE) {
                settings[(size_t)g] = 1;
                if (g < first && (causes[i].frames.empty() || causes[i].frames.back() != g)) {
                    causes[i].frames.push_back(g);
                    causes[i].why = "leaves GL settings to the frames after it:";
                }
            }
        }
    }

    plan.drawn.assign((size_t)first, false);
    for (long n = 0; n < first; n++)
        plan.drawn[(size_t)n] = upto[(size_t)n] != NONE || settings[(size_t)n];
    for (size_t i = 0; i < all.size(); i++)
        if (!causes[i].frames.empty())
            plan.reasons.push_back(section_name(all[i].s) + " " + causes[i].why + " " +
                                   frames_text(causes[i].frames) + " drawn");
    return plan;
}

// The least largest cost a greedy cut reaches, found by bisection.
std::vector<long> plan_balanced_bounds(long first, long last, long n, const std::vector<double> &cost, double advance,
                                       float fps)
{
    std::vector<double> sum((size_t)last + 1, 0);
    for (long f = 0; f < last; f++)
        sum[(size_t)f + 1] = sum[(size_t)f] + cost[(size_t)f];
    // Where a piece may start, and what its warm-up costs there.
    const long step = std::max(1L, (last - first) / 2000);
    std::vector<long> starts;
    std::vector<double> warm;
    for (long a = first; a < last; a += step) {
        const render_plan p = plan_range(a, a + 1, fps);
        double w = advance * (double)p.advanced();
        for (long f = 0; f < a; f++)
            if (p.drawn[(size_t)f])
                w += cost[(size_t)f];
        starts.push_back(a);
        warm.push_back(w);
    }
    // The cuts for a largest cost c: each piece runs as far as c allows
    // (and at least to the next start).
    auto cut = [&](double c) {
        std::vector<long> bounds = {first};
        size_t at = 0;
        while (bounds.back() < last && (long)bounds.size() <= n) {
            const long a = starts[at];
            auto costs = [&](long b) { return warm[at] + sum[(size_t)b] - sum[(size_t)a]; };
            if (costs(last) <= c || at + 1 >= starts.size()) {
                bounds.push_back(last);
                break;
            }
            size_t next = at + 1;
            while (next + 1 < starts.size() && costs(starts[next + 1]) <= c)
                next++;
            bounds.push_back(starts[next]);
            at = next;
        }
        return bounds;
    };
    double low = 0, high = warm.back() + sum[(size_t)last];
    for (int i = 0; i < 60; i++) {
        const double mid = (low + high) / 2;
        const std::vector<long> b = cut(mid);
        if (b.back() == last && (long)b.size() - 1 <= n)
            high = mid;
        else
            low = mid;
    }
    std::vector<long> bounds = cut(high);
    // Fewer pieces than asked: the longest ones are halved until there are n.
    while ((long)bounds.size() - 1 < n) {
        size_t widest = 0;
        for (size_t i = 0; i + 1 < bounds.size(); i++)
            if (bounds[i + 1] - bounds[i] > bounds[widest + 1] - bounds[widest])
                widest = i;
        if (bounds[widest + 1] - bounds[widest] < 2)
            break;
        bounds.insert(bounds.begin() + (long)widest + 1, (bounds[widest] + bounds[widest + 1]) / 2);
    }
    return bounds;
}
