// The editor's engine: started in slave mode (debug on, file watching off,
// so that every edit reaches it once, through the slave protocol), or one
// already listening (--attach). A thread asks it how it is four times a
// second; when it exits the editor goes on and can start it again.
#pragma once

#include "editor/production.h"

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

struct engine_status {
    bool running = false;     // answering
    bool started = false;     // started by the editor (not attached)
    std::string fps, time, message;
    int state = 0;
    int pid = -1;             // of the process started, while it runs
};

// The engine's newest picture (a JPEG of at most 640x360), once it is newer
// than `after` (a number from an earlier picture, 0 at first); waits at most
// `wait_ms` for one. Only an engine the editor started sends pictures.
struct engine_picture {
    std::string jpeg;
    unsigned long seq = 0;   // counts every picture received
    unsigned frame = 0;      // the engine's frame count
    float time = 0;          // the timeline second shown
    int per_second = 0;      // pictures received in the last second
};

// One per editor session: what it started, and the threads that watch it.
// What the engine's frames cost, as it told while it played: the frame's
// milliseconds by tenth of a timeline second (the latest told), the
// sections' medians in each such tenth, and each section's latest median.
struct engine_costs {
    static constexpr double STEP = 0.1;
    // The tenth a timeline second falls in; false for one outside the
    // timeline (negative, not a number, or past a million seconds).
    static bool tenth_of(double seconds, long *tenth)
    {
        if (!(seconds >= 0 && seconds < 1e6))
            return false;
        *tenth = (long)(seconds / STEP);
        return true;
    }
    std::map<long, double> frames;
    std::map<long, std::map<std::string, double>> at;
    std::map<std::string, double> sections;
};

class engine_link {
public:
    engine_link();
    ~engine_link();
    engine_link(const engine_link &) = delete;
    engine_link &operator=(const engine_link &) = delete;

    // Starts the engine on the data directory (under its own virtual display
    // when DISPLAY is unset), or with `attach` only watches the one on port
    // 28000. A file the started engine reloads (or fails to) is told to `note`
    // ("reloaded data/sky.tga", or the failure with the engine's message), from
    // a thread of its own.
    void start(const std::string &engine, const std::string &data_dir, bool attach,
               std::function<void(const std::string &)> note);
    // Ends the engine it started (its whole process group) and its threads.
    void stop();
    // Starts the engine again on the folder's files, ending the one running
    // first; refused for an engine that was attached.
    bool restart(std::string *why);
    engine_status status();
    engine_costs costs();

    // Brings the engine from one reading of the production to another, section
    // by section (addressed by id): "new" for a section that appeared, "delete"
    // for one that went, "update" with the new text for one whose text changed,
    // and setStartTime, setEndTime, setLayer or toggle when only those changed.
    // Texts go first; when the engine refuses one (it does not parse or load,
    // or the protocol cannot carry it), the texts sent before are taken back,
    // the engine is left as it was, and false is returned with the reason in
    // `refusal`. What could not be told (sections without an id, an engine not
    // running) goes into `note`; the files stay the truth then, and a started
    // engine reads them.
    bool sync(const std::vector<editor_section> &before, const std::vector<editor_section> &after, std::string *refusal,
              std::string *note);
    // Has the engine make these sections again from their texts (a file they
    // bind was rewritten); what could not be told goes into `note`.
    void reload(const std::vector<editor_section> &sections, std::string *note);
    // One command ("play", "pause", "restart", "currentTime SECONDS", ...).
    bool command(const std::string &operation, const std::vector<std::string> &args, std::string *why);
    // The engine's newest picture, once it is newer than `after`; waits at
    // most `wait_ms` for one.
    bool preview(unsigned long after, int wait_ms, engine_picture *out);

private:
    struct state;
    std::unique_ptr<state> s_;   // the engine's process, its threads and what they read
};

