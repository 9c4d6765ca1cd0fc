// The editing session's operations: plan a request's changes on the
// production, bring the engine to them, write the scripts, and tell every
// page; and the watch that takes saves made elsewhere the same way.
#include "editor/session.h"

#include "formats/kvx_grammar.h"

#include "editor/engine_link.h"
#include "editor/first_production.h"
#include "editor/templates.h"
#include "sound/analysis.h"
#include "sound/tempo.h"
#include "formats/profile_csv.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using json = nlohmann::json;

namespace {

json section_json(const editor_section &s)
{
    return {{"script", s.script}, {"index", s.index}, {"line", s.line},   {"type", s.type},
            {"family", s.family}, {"id", s.id},       {"start", s.start}, {"end", s.end},
            {"layer", s.layer},   {"enabled", s.enabled}, {"text", s.text}};
}

session_answer refusal(int status, const std::string &why) { return {status, why + "\n", "text/plain; charset=utf-8"}; }

} // namespace

// renders_ reads the root from production_, not from the parameter, which has been moved from by
// then. Members are initialised in the order they are declared, so production_ has to be declared
// before renders_. The callback only counts render_version_ up and wakes the waiting event
// streams; it takes events_lock_, so renders_ should not be called where that lock is held.
editor_session::editor_session(editor_production production, bool linked, const std::string &render_engine,
                               const std::string &farm)
    : linked_(linked), production_(std::move(production)),
      renders_(production_.root, render_engine, farm, [this] {
          {
              std::lock_guard<std::mutex> hold(events_lock_);
              render_version_++;
          }
          events_changed_.notify_all();
      })
{
}

editor_session::~editor_session() { stop(); }

// Starts the engine link first and the watch after it, as a save noticed by the watch is passed to
// the engine through reload_from_disk. The engine's messages go to the pages by way of announce,
// which takes events_lock_ alone, so they can come while an edit holds lock_.
void editor_session::start(const std::string &engine, bool attach)
{
    if (linked_)
        engine_.start(engine, production_.root, attach, [this](const std::string &what) { announce("the engine: " + what); });
    watcher_ = std::thread([this] { watch(); });
}

// May be called more than once and from different threads: stop_lock_ makes a second caller wait
// for the first. events_lock_ is let go before the join, since the watch may be inside announce
// and want it. The engine is stopped after the watch has ended, so that no reload is handing it
// changes at the time, and only by the call that did the joining.
void editor_session::stop()
{
    std::lock_guard<std::mutex> once(stop_lock_);
    renders_.stop();   // a render and its processes end with the editor, leaving no file
    {
        std::lock_guard<std::mutex> hold(events_lock_);
        if (ending_ && !watcher_.joinable())
            return;
        ending_ = true;
    }
    events_changed_.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
        if (linked_)
            engine_.stop();
    }
}

// Raises version_ and replaces the note. A stream that was busy during two announcements sees the
// version go from 5 to 7 and gets the second note alone. Takes events_lock_ only, so it may be
// called with lock_ held, as carry_out does.
void editor_session::announce(const std::string &note)
{
    {
        std::lock_guard<std::mutex> hold(events_lock_);
        version_++;
        last_note_ = note;
    }
    events_changed_.notify_all();
}

// Gives one message a call, the version before the render. When both have moved, *seen catches up
// now and the render difference remains, so the next call returns at once with it. A wait that
// runs out gives a line starting with a colon, which server-sent events treat as a comment. False
// means the session is ending and the stream should close.
bool editor_session::next_event(long *seen, long *seen_render, std::chrono::milliseconds wait, std::string *message)
{
    std::unique_lock<std::mutex> hold(events_lock_);
    events_changed_.wait_for(hold, wait,
                             [&] { return ending_ || version_ != *seen || render_version_ != *seen_render; });
    if (ending_)
        return false;
    if (version_ != *seen) {
        *seen = version_;
        *message = "data: " + json{{"version", version_}, {"note", last_note_}}.dump() + "\n\n";
    } else if (render_version_ != *seen_render) {
        *seen_render = render_version_;
        // The status is asked for without events_lock_: the render's callback takes that lock, and
        // calling into renders_ while holding it could leave each side waiting for the other.
        hold.unlock();
        *message = "data: " + json{{"render", renders_.status()}}.dump() + "\n\n";
    } else {
        *message = ": still here\n\n";
    }
    return true;
}

// Called with `lock_` held.
namespace {

// The tempo file as the page reads it: the tempo (or null), the markers in
// time order, and why the file cannot be read ("" when it can).
void tempo_json(const editor_production &p, json *tempo, json *markers, std::string *problem)
{
    *tempo = nullptr;
    *markers = json::array();
    problem->clear();
    const std::filesystem::path path = std::filesystem::path(p.root) / TEMPO_FILE;
    std::error_code ec;
    // No tempo file is an ordinary state: tempo null, no markers and no problem. A file that is
    // there but cannot be read or parsed gives the reason in *problem, and reply still carries the
    // sections and the rest.
    if (!std::filesystem::exists(path, ec))
        return;
    bool ok = false;
    const std::string bytes = production_read_bytes(path, &ok);
    tempo_doc doc;
    if (!ok) {
        *problem = std::string("cannot read ") + TEMPO_FILE;
        return;
    }
    if (!tempo_parse(bytes, TEMPO_FILE, &doc, problem))
        return;
    if (doc.has_tempo) {
        json changes = json::array();
        for (const tempo_change &c : doc.changes)
            changes.push_back({{"bar", c.bar}, {"bpm", c.bpm}, {"beats_per_bar", c.beats_per_bar}});
        *tempo = {{"bpm", doc.bpm}, {"first_beat", doc.first_beat}, {"beats_per_bar", doc.beats_per_bar}, {"changes", changes}};
    }
    for (const tempo_marker &m : tempo_markers_by_time(doc))
        markers->push_back({{"name", m.name}, {"time", m.time}});
}

} // namespace

// Builds the whole state from production_ and reads the tempo file from disk each time, so lock_
// must be held. The version is copied under events_lock_ on its own; the order is lock_ first,
// then events_lock_, and turning it round somewhere could block both. Callers that changed
// something announce first, so the version sent already counts their change.
session_answer editor_session::reply(const std::string &note)
{
    json tempo, markers;
    std::string tempo_problem;
    tempo_json(production_, &tempo, &markers, &tempo_problem);
    json sections = json::array();
    for (const editor_section &s : production_sections(production_))
        sections.push_back(section_json(s));
    json scripts = json::array();
    for (const editor_script &s : production_.scripts)
        scripts.push_back(s.path);
    long version;
    {
        std::lock_guard<std::mutex> hold(events_lock_);
        version = version_;
    }
    return {200,
            json{{"scripts", scripts},
                 {"sections", sections},
                 {"undo", !history_.done.empty()},
                 {"redo", !history_.undone.empty()},
                 {"version", version},
                 // The settings the timeline and the render dialog show.
                 {"settings",
                  {{"demo_start", production_setting(production_, "demo_start", 0)},
                   {"demo_end", production_setting(production_, "demo_end", 20)},
                   {"record_fps", production_setting(production_, "record_fps", 25)},
                   {"sound", production_setting(production_, "sound", 1)}}},
                 // The tempo file: its grid and markers, or why it cannot be read.
                 {"tempo", tempo},
                 {"markers", markers},
                 {"tempo_problem", tempo_problem},
                 {"note", note}}
                .dump(),
            "application/json"};
}

session_answer editor_session::production()
{
    std::lock_guard<std::mutex> hold(lock_);
    return reply();
}

// A planned change: the engine is brought to it first (a text it refuses
// stops everything, 422), then the scripts are written (the engine is put
// back when that fails). Called with `lock_` held.
session_answer editor_session::carry_out(std::chrono::steady_clock::time_point asked,
                                         const std::vector<editor_section> &before, editor_production &&next,
                                         const editor_edit &edit, editor_commit kind)
{
    const std::vector<editor_section> after = production_sections(next);
    std::string refused, note, why;
    if (linked_ && !engine_.sync(before, after, &refused, &note))
        return refusal(422, "the engine refused it: " + refused);
    if (!production_commit(production_, history_, std::move(next), edit, kind, &why)) {
        std::string ignored;
        if (linked_)
            engine_.sync(after, before, &ignored, &ignored);
        return refusal(500, why);
    }
    // Key files rewritten: the sections that bind them load them again.
    if (linked_)
        for (const editor_script &f : production_.files)
            if (std::any_of(edit.patches.begin(), edit.patches.end(), [&](const auto &p) { return p.first == f.path; }))
                engine_.reload(production_binding(production_, f.path), &note);
    // The answer's timing: when the engine had all of it (it draws the
    // change while the answer is made), and the whole edit.
    const auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count(); };
    // Both figures count from `asked`, which the callers take before they wait for lock_, so a
    // wait behind another edit is included. With the engine done after 12.5 ms and the answer
    // ready at 15, the header says engine;dur=12.50, edit;dur=15.00; the second contains the
    // first.
    const double engine_ms = since();
    announce(note);
    session_answer answer = reply(note.empty() ? "" : "saved; " + note);
    if (linked_) {
        char timing[64];
        std::snprintf(timing, sizeof timing, "engine;dur=%.2f, edit;dur=%.2f", engine_ms, since());
        answer.timing = timing;
    }
    return answer;
}

session_answer editor_session::sources(const std::string &script, int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<editor_source> found;
    std::string why;
    if (!production_sources(production_, script, index, &found, &why))
        return refusal(404, why);
    json list = json::array();
    for (const editor_source &s : found)
        list.push_back({{"file", s.file}, {"role", s.role}, {"text", s.text}, {"problem", s.problem},
                        {"read_only", s.read_only}, {"sections", s.sections}});
    return {200, json{{"script", script}, {"index", index}, {"sources", list}}.dump(), "application/json"};
}

session_answer editor_session::curves(const std::string &script, int index)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<editor_curve> found;
    std::string why;
    if (!production_curves(production_, script, index, &found, &why))
        return refusal(404, why);
    // The type is looked up on its own because section_channel_name names a channel by the
    // section's type, the spline's place in the list, the channel and how many there are. Both
    // look-ups run under one hold of lock_, so they see the same production.
    std::string type;
    for (const editor_section &s : production_sections(production_))
        if (s.script == script && s.index == index)
            type = s.type;
    json list = json::array();
    for (size_t i = 0; i < found.size(); i++) {
        const editor_curve &c = found[i];
        json names = json::array();
        for (int k = 0; k < c.channels; k++)
            names.push_back(section_channel_name(type, (int)i, k, c.channels));
        list.push_back({{"file", c.file},
                        {"duration", c.duration},
                        {"duration_given", c.duration_given},
                        {"channels", c.channels},
                        {"names", names},
                        {"keys", c.keys},
                        {"lines", c.lines},
                        {"problem", c.problem},
                        {"read_only", c.read_only},
                        {"sections", c.sections}});
    }
    return {200, json{{"script", script}, {"index", index}, {"type", type}, {"splines", list}}.dump(), "application/json"};
}

// Works on its own copy of the request: first the template texts are put into their ops, then
// production_plan makes the change in `next`, and production_ takes it over only in carry_out's
// commit, after the engine has accepted it. lock_ is held throughout, so edits, steps and reloads
// come one after another.
session_answer editor_session::edit(edit_request request)
{
    const auto asked = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<editor_op> &ops = request.ops;
    std::string why;
    // A new section from a template: an id no section has yet, and the
    // files the template names written into the production once.
    for (const template_request &t : request.templates) {
        // t.op is the place request_read_edit noted for the insert op that still lacks its text.
        // The section is given a length of 4 seconds: a start of 10 passes 10 and 14.
        ops[t.op].text = template_text(*t.type, production_fresh_id(production_, t.id_base), t.start, t.start + 4, t.layer);
        if (!production_contains(production_, "data/templates") || !template_files(*t.type, production_.root, &why))
            return refusal(400, "bad request: " + why);
    }
    const std::vector<editor_section> before = production_sections(production_);
    editor_production next;
    editor_edit edit;
    const size_t done = history_.done.size();
    if (!production_plan(production_, history_, ops, &next, &edit, &why))
        return refusal(400, "refused: " + why);
    // The requests of one gesture (a key dragged) are one undo step, as
    // long as nothing else was done in between.
    const std::string &gesture = request.gesture;
    // A request merges when its gesture is named, is the same as the last successful edit's, and
    // the undo list is as long as that edit left it, both before and after the planning. If a
    // drag's first request left 7 steps, its second finds 7 and merges; were it 8 by then, a new
    // step would begin.
    const bool merge = !gesture.empty() && gesture == gesture_ && done == gesture_step_ && done == history_.done.size();
    session_answer answer =
            carry_out(asked, before, std::move(next), edit, merge ? editor_commit::merge : editor_commit::edit);
    if (answer.status == 200) {
        gesture_ = gesture;
        gesture_step_ = history_.done.size();
    }
    return answer;
}

session_answer editor_session::step(bool undo)
{
    const auto asked = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(lock_);
    // Clearing the gesture is needed because the count alone would not tell: an undo and a redo
    // can bring `done` back to its old length, and the next request of the old gesture would then
    // merge into a finished step. It is cleared even when there turns out to be nothing to step
    // to.
    gesture_.clear();
    std::string why;
    const std::vector<editor_section> before = production_sections(production_);
    editor_production next;
    editor_edit edit;
    if (!production_plan_step(production_, history_, undo, &next, &edit, &why))
        return refusal(409, why);
    return carry_out(asked, before, std::move(next), edit, undo ? editor_commit::undo : editor_commit::redo);
}

// The engine is brought along after the production this time, the reverse of carry_out: the files
// are already saved, so a refusal by the engine cannot stop the change and is only added to the
// note. Returns an empty string when the reload fails or finds nothing changed, and then nothing
// is announced.
std::string editor_session::reload_from_disk()
{
    std::lock_guard<std::mutex> hold(lock_);
    const std::vector<editor_section> before = production_sections(production_);
    std::vector<std::string> changed;
    std::string why;
    if (!production_reload(production_, history_, &why, &changed) || changed.empty())
        return "";
    std::string note, refused, list;
    for (const std::string &c : changed)
        list += (list.empty() ? "'" : ", '") + c + "'";
    note = list + " saved elsewhere; the later save wins";
    if (linked_ && !engine_.sync(before, production_sections(production_), &refused, &why))
        note += "; the engine did not take it: " + refused;
    else if (!why.empty())
        note += "; " + why;
    announce(note);
    return note;
}

// Saves from elsewhere (a text editor, a second editor): noticed within a
// tenth of a second, taken once the files have stayed the same for one look.
void editor_session::watch()
{
    std::string seen = production_stamp(production_.root), settling;
    while (!ending_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const std::string now = production_stamp(production_.root);
        if (now == seen) {
            settling.clear();
            continue;
        }
        // A new stamp has to be seen twice in a row. If one look finds B in place of A and the
        // next, 40 ms on, finds C, the waiting starts over with C; when C is found again it is
        // taken. This makes it unlikely that a file still being written is read half done.
        if (now != settling) {
            settling = now;
            continue;
        }
        // Remembered before the reload: a save that lands while the reload runs gives a stamp
        // other than this one and is met at the next looks.
        seen = now;
        settling.clear();
        reload_from_disk();
    }
}

session_answer editor_session::render(const json &body)
{
    if (!body.is_object())
        return refusal(400, "bad request: give the render's choices");
    // Choices only: never a path, a program or its arguments.
    static const char *const known[] = {"range", "from", "to", "width", "height", "fps", "format", "farm"};
    for (const auto &item : body.items()) {
        const std::string &name = item.key();
        if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return name == k; }) == std::end(known))
            return refusal(400, "bad request: a render takes no '" + name + "' (range, from, to, width, height, fps, format, farm)");
    }
    render_choices c;
    auto whole = [&](const char *name, int low, int high, int *out) {
        if (!body.contains(name) || body[name].is_null())
            return true;
        if (!body[name].is_number_integer() || body[name].get<long>() < low || body[name].get<long>() > high)
            return false;
        *out = body[name].get<int>();
        return true;
    };
    // A side of 0 stands for a size not given, which `whole` itself can never store as it takes 16
    // and up. The last test compares the two: both given or neither is accepted, a width alone is
    // refused.
    if (!whole("width", 16, 16384, &c.width) || !whole("height", 16, 16384, &c.height) || (c.width == 0) != (c.height == 0))
        return refusal(400, "bad request: the size is a width and a height from 16 to 16384");
    if (body.contains("fps") && !body["fps"].is_null()) {
        if (!body["fps"].is_number() || !(body["fps"].get<double>() >= 1 && body["fps"].get<double>() <= 1000))
            return refusal(400, "bad request: the frame rate is from 1 to 1000");
        c.fps = body["fps"].get<double>();
    }
    c.format = body.value("format", std::string("mp4"));
    if (c.format != "mp4" && c.format != "mkv")
        return refusal(400, "bad request: the format is mp4 (H.264 and AAC) or mkv (FFV1 and FLAC, lossless)");
    if (body.contains("farm") && !body["farm"].is_boolean())
        return refusal(400, "bad request: farm is true or false");
    c.farm = body.value("farm", false);
    const std::string range = body.value("range", std::string("all"));
    if (range == "part") {
        if (!body.contains("from") || !body.contains("to") || !body["from"].is_number() || !body["to"].is_number())
            return refusal(400, "bad request: a part of the production needs \"from\" and \"to\" in seconds");
        // lock_ is held just for the two settings; the render is started without it, so edits are
        // not held up. The rate is the one asked for, or else record_fps, or else 25, and the
        // frames of the part are counted with it.
        double start, fps;
        {
            std::lock_guard<std::mutex> hold(lock_);
            start = production_setting(production_, "demo_start", 0);
            fps = c.fps > 0 ? c.fps : production_setting(production_, "record_fps", 25);
        }
        const double from = body["from"].get<double>(), to = body["to"].get<double>();
        if (!std::isfinite(from) || !std::isfinite(to) || fps <= 0)
            return refusal(400, "bad request: the part's times are numbers");
        // Frame n shows demo_start + n / fps.
        c.first = std::max(0L, std::lround((from - start) * fps));
        // With demo_start 10 and 25 frames a second, from 12 to 14 gives first 50 and last 100. A
        // start before demo_start is held at frame 0, the end is not, so a part lying wholly
        // before it has last at or below first and is refused below. So is one too short: 12 to
        // 12.01 rounds to 50 for both.
        c.last = std::lround((to - start) * fps);
        if (c.last <= c.first)
            return refusal(400, "bad request: the part to render holds no frame");
    } else if (range != "all") {
        return refusal(400, "bad request: the range is \"all\" or \"part\"");
    }
    std::string why;
    if (!renders_.start(c, &why))
        return refusal(409, why);
    return {200, renders_.status().dump(), "application/json"};
}

session_answer editor_session::render_cancel()
{
    if (!renders_.cancel())
        return refusal(409, "no render is running");
    return {200, renders_.status().dump(), "application/json"};
}

session_answer editor_session::render_status() { return {200, renders_.status().dump(), "application/json"}; }

session_answer editor_session::transport(const json &body)
{
    static const std::vector<std::string> plain = {"play", "pause", "restart"}, timed = {"currentTime", "startTime", "endTime"};
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string())
        return refusal(400, "bad request: give {\"op\": ...}");
    const std::string op = body["op"];
    std::vector<std::string> args;
    // Both lists are closed: only these names reach the engine. "value" is looked at for the timed
    // ones alone, so "play" with a value is taken and the value dropped.
    if (std::find(timed.begin(), timed.end(), op) != timed.end()) {
        if (!body.contains("value") || !body["value"].is_number())
            return refusal(400, "bad request: '" + op + "' needs a \"value\" in seconds");
        char value[64];
        std::snprintf(value, sizeof value, "%.6f", body["value"].get<double>());
        args.push_back(value);
    } else if (std::find(plain.begin(), plain.end(), op) == plain.end()) {
        return refusal(400, "bad request: no operation '" + op + "'");
    }
    std::string why;
    if (!linked_ || !engine_.command(op, args, &why))
        return refusal(409, linked_ ? "the engine did not take it: " + why : "no engine: files only");
    return {};
}

session_answer editor_session::engine()
{
    const engine_status e = engine_.status();
    return {200,
            json{{"linked", linked_},
                 {"running", e.running},
                 {"started", e.started},
                 {"fps", e.fps},
                 {"time", e.time},
                 {"state", e.state},
                 {"pid", e.pid},
                 {"message", linked_ ? e.message : "no engine: files only"}}
                .dump(),
            "application/json"};
}

namespace {
constexpr const char *PROFILE_FILE = "profile.csv";
constexpr uintmax_t PROFILE_FILE_MAX = 512u << 20;
} // namespace

// Reads the profile file only when its size or time has changed, and gives back the kept result
// otherwise, a failure included: a file that could not be parsed is not parsed again until it is
// saved anew. profile_lock_ guards the kept values apart from lock_, so a long read does not hold
// up edits. *found tells a missing file from one with a problem.
engine_costs editor_session::profile_file_costs(std::string *problem, bool *found)
{
    std::lock_guard<std::mutex> hold(profile_lock_);
    const std::filesystem::path path = std::filesystem::path(production_.root) / PROFILE_FILE;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    *found = !error;
    if (error) {
        profile_stamp_.clear();
        profile_costs_ = {};
        profile_problem_.clear();
        return {};
    }
    const auto written = std::filesystem::last_write_time(path, error);
    const std::string stamp = std::to_string(size) + "@" + std::to_string(written.time_since_epoch().count());
    if (stamp != profile_stamp_) {
        profile_stamp_ = stamp;
        profile_costs_ = {};
        profile_problem_.clear();
        std::vector<profile_frame> frames;
        std::vector<profile_row> rows;
        std::ifstream in;
        std::ostringstream text;
        if (size <= PROFILE_FILE_MAX) {
            in.open(path, std::ios::binary);
            text << in.rdbuf();
        }
        long tenth = 0;
        // The size has to be tested before `in`: for a file too large the stream was never opened,
        // and a stream like that does not count as failed, so with the tests swapped or the first
        // one gone an empty text could be parsed.
        if (size > PROFILE_FILE_MAX) {
            profile_problem_ = std::string(PROFILE_FILE) + " is larger than " + std::to_string(PROFILE_FILE_MAX >> 20) + " MiB";
        } else if (!in) {
            profile_problem_ = std::string(PROFILE_FILE) + " cannot be read";
        } else if (profile_csv_read(text.str(), PROFILE_FILE, &frames, &profile_problem_, &rows)) {
            // Each tenth of a second: the last frame in it, and its sections.
            std::map<std::string, std::vector<double>> by_section;
            for (const profile_frame &f : frames)
                if (engine_costs::tenth_of(f.time, &tenth))
                    profile_costs_.frames[tenth] = f.ms;
            long frame = -1;
            for (const profile_row &r : rows) {
                by_section[r.id].push_back(r.ms);
                if (!engine_costs::tenth_of(r.time, &tenth))
                    continue;
                auto &here = profile_costs_.at[tenth];
                // Keeps only the last frame's sections of each tenth. When the first row of
                // another frame falls in the same tenth, the map is emptied: rows a and b of frame
                // 10 followed by row a of frame 11 leave a alone, with frame 11's cost. This needs
                // a frame's rows to stand together in the file.
                if (r.frame != frame)
                    here.clear();
                frame = r.frame;
                here[r.id] = r.ms;
            }
            for (auto &[id, costs] : by_section) {
                // nth_element puts the median in its place without sorting the rest; for an even
                // count it is the upper of the two middle ones, so 1, 9, 2 and 3 give 3. One slow
                // frame hardly moves it, as it would a mean. No list is empty, since each was made
                // by its first push_back.
                std::nth_element(costs.begin(), costs.begin() + (long)costs.size() / 2, costs.end());
                profile_costs_.sections[id] = costs[costs.size() / 2];
            }
        }
    }
    *problem = profile_problem_;
    return profile_costs_;
}

session_answer editor_session::costs(double at)
{
    // The profile file where there is one, and over it what the engine
    // measured as it played.
    std::string problem;
    bool found = false;
    engine_costs c = profile_file_costs(&problem, &found);
    const engine_costs live = engine_.costs();
    // The engine's figure replaces the file's for the same tenth or section; nothing is averaged.
    // In `at` the whole map of a tenth is replaced, so one tenth never mixes sections from the two
    // sources.
    for (const auto &[tenth, ms] : live.frames)
        c.frames[tenth] = ms;
    for (const auto &[tenth, sections] : live.at)
        c.at[tenth] = sections;
    for (const auto &[id, ms] : live.sections)
        c.sections[id] = ms;
    json frames = json::array();
    for (const auto &[tenth, ms] : c.frames)
        frames.push_back({std::round((double)tenth * engine_costs::STEP * 1000) / 1000, ms});
    json sections = json::object();
    for (const auto &[id, ms] : c.sections)
        sections[id] = ms;
    // The sections measured nearest the time asked (within half a second).
    json here = json::array();
    long tenth = 0;
    if (engine_costs::tenth_of(at, &tenth) && !c.at.empty()) {
        auto best = c.at.end();
        // The map is ordered, so the walk covers just the tenths from 5 before to 5 after: 35 to
        // 45 when 40 is asked. The comparison is strict, so of two equally near, say 38 and 42,
        // the earlier one stays. With none in reach `here` goes out empty.
        for (auto it = c.at.lower_bound(tenth - 5); it != c.at.end() && it->first <= tenth + 5; ++it)
            if (best == c.at.end() || std::labs(it->first - tenth) < std::labs(best->first - tenth))
                best = it;
        if (best != c.at.end())
            for (const auto &[id, ms] : best->second)
                here.push_back({id, ms});
    }
    return {200,
            json{{"linked", linked_},
                 {"step", engine_costs::STEP},
                 {"frames", frames},
                 {"sections", sections},
                 {"here", here},
                 {"profile", found && problem.empty() ? PROFILE_FILE : ""},
                 {"profile_problem", problem}}
                .dump(),
            "application/json"};
}

session_answer editor_session::restart_engine()
{
    std::string why;
    if (!linked_ || !engine_.restart(&why))
        return refusal(409, linked_ ? why : "no engine: files only");
    return {};
}

session_answer editor_session::new_production()
{
    session_answer answer;
    {
        // lock_ is held from the test for scripts to the reply, so two requests cannot both find
        // the folder empty and write into it. The engine is restarted after it is let go; a
        // failure there comes too late for the answer, already made, and reaches the pages as an
        // event.
        std::lock_guard<std::mutex> hold(lock_);
        std::string why;
        if (!production_.scripts.empty())
            return refusal(409, "this folder already holds a production");
        if (!first_production_write(production_.root, &why))
            return refusal(409, why);
        std::vector<std::string> changed;
        if (!production_reload(production_, history_, &why, &changed))
            return refusal(500, why);
        announce("a new production: main.kvx, its loading screen and font");
        answer = reply("a new production: main.kvx, its loading screen and font");
    }
    // The engine had nothing to play until now.
    std::string why;
    if (linked_ && !engine_.restart(&why))
        announce("the engine did not start: " + why);
    return answer;
}

session_answer editor_session::suggest_tempo()
{
    production_music music;
    {
        // What is needed of the music is copied out under lock_ and the lock let go, because
        // reading and analysing a whole file can take long and edits should not wait for it.
        // sound_lock_ takes over for the slow part and is shared with sound(), so one file is
        // worked on at a time.
        std::lock_guard<std::mutex> hold(lock_);
        music = production_sound(production_);
    }
    if (music.path.empty())
        return refusal(404, "the production plays no music: add a sound section first");
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (!production_contains(production_, music.path))
        return refusal(403, "'" + music.path + "' is not inside the data directory");
    bool ok = false;
    const std::string bytes = production_read_bytes(std::filesystem::path(production_.root) / music.path, &ok);
    if (!ok)
        return refusal(404, "cannot read '" + music.path + "'");
    tempo_estimate e;
    std::string why;
    if (!tempo_suggest(bytes.data(), bytes.size(), &e, &why))
        return refusal(422, "'" + music.path + "': " + why);
    // The music's times are the timeline's from the section's start.
    json changes = json::array();
    // The changes are given by bar number and stay as they are, while first_beat is a time and
    // gets the section's start added below. A section at 2.5 with its first beat at 0.34567 gives
    // 2.8457, rounded to a tenth of a millisecond.
    for (const tempo_change &c : e.changes)
        changes.push_back({{"bar", c.bar}, {"bpm", c.bpm}, {"beats_per_bar", c.beats_per_bar}});
    return {200,
            json{{"file", music.path},
                 {"tempo",
                  {{"bpm", e.bpm},
                   {"first_beat", std::round((music.start + e.first_beat) * 10000) / 10000},
                   {"beats_per_bar", e.beats_per_bar},
                   {"changes", changes}}},
                 {"beats", e.beats},
                 {"fit_ms", std::round(e.fit_ms * 100) / 100}}
                .dump(),
            "application/json"};
}

session_answer editor_session::sound()
{
    production_music music;
    {
        std::lock_guard<std::mutex> hold(lock_);
        music = production_sound(production_);
    }
    if (music.path.empty())
        return {200, json{{"file", nullptr}}.dump(), "application/json"};
    std::lock_guard<std::mutex> hold(sound_lock_);
    if (!production_contains(production_, music.path))
        return refusal(403, "'" + music.path + "' is not inside the data directory");
    const std::string full = production_.root + "/" + music.path;
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(full, ec).time_since_epoch().count();
    char described[256];
    // The key is made of what the analysis is given: the path, the rate, the parameters and the
    // file's time. The section's start and end are left out and added to the answer afterwards, so
    // moving the section on the timeline does not by itself bring a new analysis.
    std::snprintf(described, sizeof described, "%g %g %g %g %d %lld", music.fps, music.params[0], music.params[1],
                  music.params[2], music.has_params, (long long)stamp);
    const std::string key = music.path + " " + described;
    if (key != sound_key_) {
        std::ifstream in(full, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reading through istreambuf_iterator does not touch the stream's state, so good() is
        // false here when the file would not open. A file that opens but is empty goes on to
        // sound_analyse.
        if (!in.good() && bytes.empty())
            return refusal(404, "cannot read '" + music.path + "'");
        sound_analysis a;
        std::string why;
        if (!sound_analyse(bytes.data(), bytes.size(), music.fps, music.has_params ? music.params : nullptr, &a, &why))
            return refusal(422, "'" + music.path + "': " + why);
        json peaks = json::array();
        for (float p : a.peaks)
            peaks.push_back(std::round(p * 1000) / 1000);
        sound_cache_ = {{"file", music.path},
                        {"seconds", a.seconds},
                        {"fps", music.fps},
                        {"peaks_per_second", SOUND_PEAKS_PER_SECOND},
                        {"peaks", peaks},
                        {"beats", a.beats}};
        // Set last, after the cache is filled: a failed analysis leaves the old key and the old
        // cache matching each other, and the next request tries again.
        sound_key_ = key;
    }
    json answer = sound_cache_;
    answer["start"] = music.start;
    answer["end"] = music.end;
    return {200, answer.dump(), "application/json"};
}
