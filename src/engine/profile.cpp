// The profile: a row per drawn frame and section, in the order the sections
// ran. CPU times come from the steady clock around `run`; GPU times from a
// GL_TIME_ELAPSED query around the same calls, read back once the driver
// says it has it (or, three frames on, waited for), so that rows go out in
// frame order without the pipeline ever waiting on the frame just drawn.
#include "engine/profile.h"

#include "core/demo.h"
#include "core/section.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace {

struct row {
    double time = 0;
    std::string id, type;
    double cpu_ms = 0;
    GLuint query = 0;   // 0: no GPU figure
};
struct frame_rows {
    long frame = 0;
    std::vector<row> rows;
    bool shown = true;   // false: stopped for an edit, its queries only collected
};
// A section's figures over the run, for the summary.
struct tally {
    std::string type;
    std::vector<double> cpu, gpu;
    double first = 0, last = 0, worst = 0, worst_time = 0;
};

struct profiler {
    std::unique_ptr<FILE, int (*)(FILE *)> out{nullptr, std::fclose};
    std::string path;
    bool gpu = false;
    long first_frame = 0;
    std::chrono::steady_clock::time_point started;
    std::deque<frame_rows> pending;
    std::vector<GLuint> free_queries;
    std::map<std::string, tally> tallies;
    std::vector<std::string> order;   // ids in the order first seen
    long frames = 0;
    bool in_frame = false;
    // For an editor: the frames drawn since it last asked (time, cost) and
    // each section's costs over them.
    bool live = false;
    std::deque<std::pair<double, double>> live_frames;
    std::map<std::string, std::vector<double>> live_sections;
    long live_untold = 0;   // frames since the last question
};
constexpr size_t LIVE_FRAMES = 40;     // kept between two questions
constexpr size_t LIVE_SECTIONS = 24;   // the costliest told
constexpr size_t LIVE_KEPT = 256;      // a section's figures kept between two questions
constexpr long LIVE_FORGET = 2000;     // frames without a question before the sections are forgotten
profiler *p = nullptr;

// The section's name in the profile: its id, else its type, script and line.
std::string name_of(const section *s)
{
    if (s->id[0])
        return s->id;
    std::string script = s->source.empty() ? "editor" : s->source;
    if (script.rfind("./", 0) == 0)
        script.erase(0, 2);
    return std::string(section_type_of(s).name) + "@" + script + ":" + std::to_string(s->source_line);
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void write_frame(frame_rows &f)
{
    if (!f.shown) {
        for (const row &r : f.rows)
            if (r.query)
                p->free_queries.push_back(r.query);
        return;
    }
    double frame_cost = 0;
    for (row &r : f.rows) {
        double gpu = -1;
        if (r.query) {
            GLuint64 ns = 0;
            glGetQueryObjectui64v(r.query, GL_QUERY_RESULT, &ns);
            gpu = (double)ns / 1e6;
            p->free_queries.push_back(r.query);
        }
        const double cost = std::max(r.cpu_ms, gpu);
        frame_cost += cost;
        if (p->live) {
            // Nobody may be asking: only the recent frames are kept.
            std::vector<double> &costs = p->live_sections[r.id];
            if (costs.size() >= LIVE_KEPT)
                costs.erase(costs.begin(), costs.begin() + LIVE_KEPT / 2);
            costs.push_back(cost);
        }
        if (!p->out)
            continue;
        char cpu_text[32], gpu_text[32] = "";
        std::snprintf(cpu_text, sizeof cpu_text, "%.3f", r.cpu_ms);
        if (gpu >= 0)
            std::snprintf(gpu_text, sizeof gpu_text, "%.3f", gpu);
        std::fprintf(p->out.get(), "%ld,%.6f,%s,%s,%s,%s\n", f.frame, r.time, field(r.id).c_str(), field(r.type).c_str(),
                     cpu_text, gpu_text);
        tally &t = p->tallies[r.id];
        if (t.cpu.empty()) {
            t.type = r.type;
            t.first = r.time;
            p->order.push_back(r.id);
        }
        t.last = r.time;
        t.cpu.push_back(r.cpu_ms);
        if (gpu >= 0)
            t.gpu.push_back(gpu);
        if (cost > t.worst)
            t.worst = cost, t.worst_time = r.time;
    }
    if (p->live && !f.rows.empty()) {
        p->live_frames.emplace_back(f.rows.front().time, frame_cost);
        if (p->live_frames.size() > LIVE_FRAMES)
            p->live_frames.pop_front();
        // Sections gone long ago are forgotten when nobody asks.
        if (++p->live_untold > LIVE_FORGET) {
            p->live_sections.clear();
            p->live_untold = 0;
        }
    }
    p->frames++;
}

// Frames whose GPU figures have all come (or that are old enough to wait
// for) go out, oldest first.
void drain(bool all)
{
    while (!p->pending.empty()) {
        frame_rows &f = p->pending.front();
        bool ready = all || p->pending.size() > 3;
        if (!ready) {
            ready = true;
            for (const row &r : f.rows)
                if (r.query) {
                    GLint available = 0;
                    glGetQueryObjectiv(r.query, GL_QUERY_RESULT_AVAILABLE, &available);
                    if (!available) {
                        ready = false;
                        break;
                    }
                }
        }
        if (!ready)
            return;
        write_frame(f);
        p->pending.pop_front();
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

bool profile_open(const std::string &path, std::string *why)
{
    delete p;
    p = new profiler;
    p->path = path;
    p->out.reset(std::fopen(path.c_str(), "w"));
    if (!p->out) {
        *why = "cannot write '" + path + "'";
        delete p;
        p = nullptr;
        return false;
    }
    std::fprintf(p->out.get(), "frame,time,id,type,cpu_ms,gpu_ms\n");
    return true;
}

void profile_from_frame(long first)
{
    if (p)
        p->first_frame = first;
}

void profile_run_begin(const section *s)
{
    (void)s;
    if (!p || (long)demo_state.frame_count < p->first_frame)
        return;
    if (!p->in_frame) {
        // The GL is up by the first frame: whether it has timer queries.
        if (p->pending.empty() && p->frames == 0)
            p->gpu = GLEW_ARB_timer_query || GLEW_VERSION_3_3;
        p->pending.push_back({(long)demo_state.frame_count, {}});
        p->in_frame = true;
    }
    row r;
    if (p->gpu) {
        if (p->free_queries.empty()) {
            GLuint q = 0;
            glGenQueries(1, &q);
            p->free_queries.push_back(q);
        }
        r.query = p->free_queries.back();
        p->free_queries.pop_back();
        glBeginQuery(GL_TIME_ELAPSED, r.query);
    }
    p->pending.back().rows.push_back(r);
    p->started = std::chrono::steady_clock::now();
}

void profile_run_end(const section *s)
{
    if (!p || !p->in_frame)
        return;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p->started).count();
    row &r = p->pending.back().rows.back();
    if (r.query)
        glEndQuery(GL_TIME_ELAPSED);
    r.cpu_ms = ms;
    r.time = demo_state.time;
    r.id = name_of(s);
    r.type = section_type_of(s).name;
}

void profile_frame_end()
{
    if (!p || !p->in_frame)
        return;
    p->in_frame = false;
    drain(false);
    if (p->out)
        std::fflush(p->out.get());
}

void profile_frame_stopped()
{
    if (!p || !p->in_frame)
        return;
    p->pending.back().shown = false;
    profile_frame_end();
}

void profile_live_start()
{
    if (!p)
        p = new profiler;
    p->live = true;
}

std::string profile_live_take()
{
    if (!p || !p->live)
        return "";
    // Section ids are the script's words: the separators this text uses
    // are written as %XX.
    auto escaped = [](const std::string &id) {
        std::string out;
        for (unsigned char c : id) {
            if (c == ',' || c == '=' || c == ';' || c == '%' || c == ':' || c <= ' ' || c >= 127) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            } else {
                out += (char)c;
            }
        }
        return out;
    };
    std::string text = "frames=";
    char number[64];
    for (size_t i = 0; i < p->live_frames.size(); i++) {
        std::snprintf(number, sizeof number, "%s%.3f:%.3f", i ? "," : "", p->live_frames[i].first, p->live_frames[i].second);
        text += number;
    }
    std::vector<std::pair<double, std::string>> sections;
    for (const auto &[id, costs] : p->live_sections)
        sections.emplace_back(median(costs), id);
    std::sort(sections.begin(), sections.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    text += ";sections=";
    for (size_t i = 0; i < sections.size() && i < LIVE_SECTIONS; i++) {
        std::snprintf(number, sizeof number, "=%.3f", sections[i].first);
        text += (i ? "," : "") + escaped(sections[i].second) + number;
    }
    p->live_frames.clear();
    p->live_sections.clear();
    p->live_untold = 0;
    return text;
}

void profile_close()
{
    if (!p)
        return;
    p->in_frame = false;
    drain(true);
    if (!p->free_queries.empty())
        glDeleteQueries((GLsizei)p->free_queries.size(), p->free_queries.data());
    if (!p->out) {
        delete p;
        p = nullptr;
        return;
    }
    std::fflush(p->out.get());
    // The summary: the costliest sections by their median and by their
    // worst frame (the larger of CPU and GPU), with when they ran.
    struct line {
        std::string id;
        const tally *t;
        double median_cost;
    };
    std::vector<line> lines;
    for (const std::string &id : p->order) {
        const tally &t = p->tallies[id];
        lines.push_back({id, &t, std::max(median(t.cpu), median(t.gpu))});
    }
    std::fprintf(stderr, "profile: %ld frames, %zu sections, written to %s\n", p->frames, lines.size(), p->path.c_str());
    auto gpu_text = [](const tally &t) {
        char text[32] = "-";
        if (!t.gpu.empty())
            std::snprintf(text, sizeof text, "%.3f", median(t.gpu));
        return std::string(text);
    };
    std::stable_sort(lines.begin(), lines.end(), [](const line &a, const line &b) { return a.median_cost > b.median_cost; });
    std::fprintf(stderr, "  the costliest by median (ms; cpu and gpu medians; when it ran):\n");
    for (size_t i = 0; i < lines.size() && i < 5; i++)
        std::fprintf(stderr, "    %-24s %-18s %8.3f  (%.3f, %s)  %.2f-%.2f s\n", lines[i].id.c_str(), lines[i].t->type.c_str(),
                     lines[i].median_cost, median(lines[i].t->cpu), gpu_text(*lines[i].t).c_str(), lines[i].t->first,
                     lines[i].t->last);
    std::stable_sort(lines.begin(), lines.end(), [](const line &a, const line &b) { return a.t->worst > b.t->worst; });
    std::fprintf(stderr, "  the costliest by worst frame (ms; at; when it ran):\n");
    for (size_t i = 0; i < lines.size() && i < 5; i++)
        std::fprintf(stderr, "    %-24s %-18s %8.3f  at %.2f s  %.2f-%.2f s\n", lines[i].id.c_str(), lines[i].t->type.c_str(),
                     lines[i].t->worst, lines[i].t->worst_time, lines[i].t->first, lines[i].t->last);
    delete p;
    p = nullptr;
}
