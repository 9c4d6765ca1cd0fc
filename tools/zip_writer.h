// Writes small zip archives: stored or deflated entries, and (for tests) a
// way to damage an entry's compressed bytes.
#pragma once

#include <string>
#include <vector>

struct zip_entry {
    std::string name;
    std::string data;
    bool deflate = false;
    bool corrupt = false;   // overwrite the compressed stream with garbage
};

// False when the file cannot be written.
bool zip_write(const std::string &path, const std::vector<zip_entry> &entries);
