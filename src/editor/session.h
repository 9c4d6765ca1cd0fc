// One editing session: the production on disk, the history of the edits
// made through the editor, the version that pages wait on, and the engine
// kept in step with it. Every operation takes the session's lock and gives
// an answer the HTTP routes write as it is (a status, a body, its type).
#pragma once

#include "editor/engine_link.h"
#include "editor/production.h"
#include "editor/requests.h"
#include "editor/render_job.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

struct session_answer {
    session_answer() = default;
    session_answer(int status_, std::string body_, std::string type_ = "application/json")
        : status(status_), body(std::move(body_)), type(std::move(type_))
    {
    }
    int status = 200;
    std::string body = "{}";
    std::string type = "application/json";
    // An edit's "Server-Timing" header: how long after the request the
    // engine had taken it (it draws the change while the files are written).
    std::string timing;
};

class editor_session {
public:
    // `linked`: an engine follows the production (started or attached).
    editor_session(editor_production production, bool linked, const std::string &render_engine = "",
                   const std::string &farm = "");
    ~editor_session();
    editor_session(const editor_session &) = delete;
    editor_session &operator=(const editor_session &) = delete;

    // The engine (when linked) and the watch for saves from elsewhere.
    void start(const std::string &engine, bool attach);
    // Wakes every waiting page and stops the watch and the engine.
    void stop();

    // The scripts, the sections, whether undo and redo can be done.
    session_answer production();
    // {"ops": [{"op": "set" | "text" | "insert" | "template" | "delete" | "duplicate" | "keys" | "source", ...}]}
    session_answer edit(edit_request request);
    session_answer step(bool undo);
    // The splines a section binds: keys, channels and their names.
    session_answer curves(const std::string &script, int index);
    // The shader sources a glslshaderbind section compiles, with their texts.
    session_answer sources(const std::string &script, int index);
    // Reads the scripts again after a save elsewhere; the note says what
    // changed ("" when nothing did).
    std::string reload_from_disk();

    // {"op": "play" | "pause" | "restart" | "currentTime" | "startTime" | "endTime", "value": seconds}
    session_answer transport(const nlohmann::json &body);
    session_answer engine();
    session_answer restart_engine();
    // What the engine's frames cost as it played ({"frames": [[second, ms]],
    // "sections": {id: ms}, "here": [[id, ms]] measured nearest `at`}).
    session_answer costs(double at);
    // A first production in a folder that holds none; then the engine is
    // started on it.
    session_answer new_production();
    // The first sound section's music: loudness and beats, kept until the
    // file or the settings that shape it change.
    session_answer sound();
    // A tempo suggested by the first sound section's music (nothing is
    // written): {"tempo": {...}, "beats", "fit_ms"}, or 422 with why.
    session_answer suggest_tempo();

    // Renders into renders/: {"range": "all" | "part", "from", "to" (seconds),
    // "width", "height", "fps", "format": "mp4" | "mkv", "farm": bool}.
    session_answer render(const nlohmann::json &body);
    session_answer render_cancel();
    session_answer render_status();
    // A finished video of renders/ by its name ("" when there is none).
    std::string render_video(const std::string &name) { return renders_.video(name); }
    // The engine's newest picture (see engine_link::preview).
    bool preview(unsigned long after, int wait_ms, engine_picture *out) { return engine_.preview(after, wait_ms, out); }

    // Waits up to `wait` for a version other than `*seen` (or news of the
    // render other than `*seen_render`); then `*message` is the event to send
    // (or a keep-alive comment). False once stopping.
    bool next_event(long *seen, long *seen_render, std::chrono::milliseconds wait, std::string *message);

private:
    session_answer reply(const std::string &note = "");
    // `asked`: when the request came, for the answer's timing.
    session_answer carry_out(std::chrono::steady_clock::time_point asked, const std::vector<editor_section> &before,
                             editor_production &&next,
                             const editor_edit &edit, editor_commit kind);
    void announce(const std::string &note);
    void watch();

    const bool linked_;
    std::mutex lock_;   // the production and its history
    editor_production production_;
    editor_history history_;
    std::string gesture_;        // of the newest edit, when it was part of one
    size_t gesture_step_ = 0;    // the history's size after it

    std::mutex events_lock_;
    std::condition_variable events_changed_;
    long version_ = 0;
    long render_version_ = 0;
    std::string last_note_;
    std::atomic<bool> ending_{false};

    // The profile a render left in the data directory (profile.csv), read
    // again when it changes, for the cost lane.
    std::mutex profile_lock_;
    std::string profile_stamp_, profile_problem_;
    engine_costs profile_costs_;
    engine_costs profile_file_costs(std::string *problem, bool *found);

    std::mutex sound_lock_;
    std::string sound_key_;
    nlohmann::json sound_cache_;

    render_job renders_;
    engine_link engine_;   // the engine started beside the editor, or attached to

    std::mutex stop_lock_;   // a signal and the end of serving may both stop
    std::thread watcher_;
};
