// Markers read from the tempo file each time they are asked for: the file is
// a few lines, and an editor may have saved it since.
#include "engine/markers.h"

#include "core/demo.h"
#include "engine/timeline.h"
#include "formats/tempo_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// The tempo file's markers; false with a reason when it cannot be read.
bool markers_read(tempo_doc *doc, std::string *why)
{
    std::ifstream in(TEMPO_FILE, std::ios::binary);
    if (!in) {
        *why = std::string("no ") + TEMPO_FILE + " in the data directory";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return tempo_parse(text, TEMPO_FILE, doc, why);
}

} // namespace

bool marker_start_time(const std::string &given, double *seconds, std::string *why)
{
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(given.c_str(), &end);
    if (!given.empty() && end == given.c_str() + given.size() && errno == 0) {
        if (!std::isfinite(value) || value < 0) {
            *why = "a time of 0 seconds or later, not '" + given + "'";
            return false;
        }
        *seconds = value;
        return true;
    }
    tempo_doc doc;
    if (!markers_read(&doc, why))
        return false;
    std::string names;
    for (const tempo_marker &m : tempo_markers_by_time(doc)) {
        if (m.name == given) {
            *seconds = m.time;
            return true;
        }
        names += (names.empty() ? "" : ", ") + m.name;
    }
    *why = "no marker '" + given + "' in " + TEMPO_FILE + (names.empty() ? " (it has none)" : " (markers: " + names + ")");
    return false;
}

bool marker_jump(int direction)
{
    demo_state_t &d = demo_state;
    tempo_doc doc;
    std::string why;
    if (!markers_read(&doc, &why)) {
        std::fprintf(stderr, "markers: %s\n", why.c_str());
        return false;
    }
    // A marker within a frame of the time counts as the one we are at.
    const double now = d.time, near = 0.02;
    const tempo_marker *best = nullptr;
    for (const tempo_marker &m : doc.markers) {
        const bool ahead = direction > 0 ? m.time > now + near : m.time < now - near;
        if (ahead && (d.demo_end <= 0 || m.time <= d.demo_end) && m.time >= d.demo_start &&
            (!best || (direction > 0 ? m.time < best->time : m.time > best->time)))
            best = &m;
    }
    if (!best) {
        std::fprintf(stderr, "markers: none %s %.3f s\n", direction > 0 ? "after" : "before", now);
        return false;
    }
    std::printf("marker '%s' at %.3f s\n", best->name.c_str(), best->time);
    std::fflush(stdout);
    d.time = (float)best->time;
    timeline_rebuild();
    return true;
}
