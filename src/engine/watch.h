// Watching the data directory tree for saves: inotify, read by a thread of
// its own, which only queues the paths that changed. Between frames the
// reloads take what has settled (a burst of saves is one change, once the
// file has been quiet for a moment). When nothing changed, a take costs one
// atomic read.
#pragma once

#include <set>
#include <string>

struct watch_changes {
    std::set<std::string> files;       // saved, moved or deleted, relative to the data directory
    std::set<std::string> gone_dirs;   // directories moved away or deleted
    bool overflow = false;             // events were lost: anything may have changed
};

// Starts watching the current directory (the data directory, after start-up);
// false after a message when inotify cannot be used.
bool watch_start();
void watch_stop();
bool watch_active();
// What has settled since the last take; false when nothing has.
bool watch_take(watch_changes *out);
