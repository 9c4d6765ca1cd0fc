// The editor's engine: started in slave mode (debug on, file watching off,
// so that every edit reaches it once, through the slave protocol), or one
// already listening (--attach). A thread asks it how it is four times a
// second; when it exits the editor goes on and can start it again.
#pragma once

#include "editor/production.h"

#include <string>
#include <vector>

struct engine_status {
    bool running = false;     // answering
    bool started = false;     // started by the editor (not attached)
    std::string fps, time, message;
    int state = 0;
    int pid = -1;             // of the process started, while it runs
};

// Starts the engine on the data directory (under its own virtual display
// when DISPLAY is unset), or with `attach` only watches the one on port
// 28000.
void engine_link_start(const std::string &engine, const std::string &data_dir, bool attach);
void engine_link_stop();
bool engine_link_restart(std::string *why);
engine_status engine_link_status();

// Tells the engine what changed between two readings of a script: the
// start, end, layer and enabled state of each section (addressed by its id;
// sections without one cannot be reached, and are named in `why`). Returns
// false when the engine refused a change or could not be reached.
bool engine_link_apply(const std::vector<editor_section> &before, const std::vector<editor_section> &after,
                       std::string *why);
// One command ("play", "pause", "restart", "currentTime SECONDS", ...).
bool engine_link_command(const std::string &operation, const std::vector<std::string> &args, std::string *why);
