// The profile's CSV: quoted fields (a doubled quote inside) as the writer
// makes them for ids holding a comma, a quote or a line end.
#include "formats/profile_csv.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// The fields of the record starting at `at`; `at` moves past its line end.
bool record_read(const std::string &text, size_t *at, std::vector<std::string> *fields)
{
    // There is at least one field from the start, so a blank line reads as a single empty field,
    // which profile_csv_read skips.
    fields->assign(1, "");
    size_t i = *at;
    bool quoted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote, or the first of the pair would end the
            // field: "a""b" reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields->back() += '"';
                i += 2;
                continue;
            }
            if (c == '"')
                quoted = false;
            else
                fields->back() += c;
            i++;
            continue;
        }
        // A quote opens a quoted field only while the field is empty; later on it is an ordinary
        // character, so 5" stays as it is.
        if (c == '"' && fields->back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields->emplace_back();
        } else if (c == '\n' || c == '\r') {
            // "\r\n" is passed in one step, or its "\n" would read as a blank record.
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            *at = i;
            return true;
        } else {
            fields->back() += c;
        }
        i++;
    }
    *at = i;
    // The end of the text closes a record as a line end does, unless a quote is still open.
    return !quoted;
}

bool number_read(const std::string &field, double *out)
{
    // strtod would turn an empty field into 0 without complaint.
    if (field.empty() || field.size() > 64)
        return false;
    char *end = nullptr;
    errno = 0;
    *out = std::strtod(field.c_str(), &end);
    // The whole field must be used up, so "12ms" is refused, as are infinities and NaN.
    return end && *end == '\0' && errno == 0 && std::isfinite(*out);
}

} // namespace

bool profile_csv_read(const std::string &text, const std::string &name, std::vector<profile_frame> *frames,
                      std::string *why, std::vector<profile_row> *rows)
{
    frames->clear();
    if (rows)
        rows->clear();
    size_t at = 0;
    long line = 1;
    std::vector<std::string> fields;
    // Empties both outputs, so rows read before the fault do not reach the caller.
    auto fail = [&](const std::string &what) {
        *why = name + ":" + std::to_string(line) + ": " + what;
        frames->clear();
        if (rows)
            rows->clear();
        return false;
    };
    if (!record_read(text, &at, &fields) || fields != std::vector<std::string>{"frame", "time", "id", "type", "cpu_ms", "gpu_ms"})
        return fail("not a profile (its first line must be frame,time,id,type,cpu_ms,gpu_ms)");
    while (at < text.size()) {
        line++;
        const size_t start = at;
        if (!record_read(text, &at, &fields))
            return fail("a quoted field is not closed");
        // A quoted id may span lines: count them.
        line += (long)std::count(text.begin() + (long)start, text.begin() + (long)at, '\n') - 1;
        if (fields.size() == 1 && fields[0].empty())
            continue;
        double frame = 0, time = 0, cpu = 0, gpu = 0;
        if (fields.size() != 6)
            return fail("a row needs 6 fields, not " + std::to_string(fields.size()));
        if (!number_read(fields[0], &frame) || frame < 0 || frame != std::floor(frame) || frame > 1e12)
            return fail("the frame must be a whole number (" + fields[0].substr(0, 32) + ")");
        if (!number_read(fields[1], &time))
            return fail("the time must be a number (" + fields[1].substr(0, 32) + ")");
        if (!number_read(fields[4], &cpu) || cpu < 0)
            return fail("cpu_ms must be a number of milliseconds (" + fields[4].substr(0, 32) + ")");
        if (!fields[5].empty() && (!number_read(fields[5], &gpu) || gpu < 0))
            return fail("gpu_ms must be empty or a number of milliseconds (" + fields[5].substr(0, 32) + ")");
        // A row costs the slower of the two sides; an empty gpu_ms counts as 0.
        const double ms = std::max(cpu, gpu);
        if (rows)
            rows->push_back({(long)frame, time, fields[2], ms});
        // Rows of one frame add up, and the frame keeps the time of its first row: rows costing 2
        // and 5 give 7.
        if (!frames->empty() && frames->back().frame == (long)frame) {
            frames->back().ms += ms;
        } else {
            // Rows are compared with the last frame alone, so a frame coming back later would
            // otherwise get a second entry.
            if (!frames->empty() && (long)frame < frames->back().frame)
                return fail("the frames must come in order");
            frames->push_back({(long)frame, time, ms});
        }
    }
    if (frames->empty())
        return fail("the profile holds no frame");
    return true;
}

std::vector<double> profile_costs_at(const std::vector<profile_frame> &frames, long count, double start, double fps)
{
    // By time: a profile of play has other frame numbers than a render.
    std::vector<const profile_frame *> by_time;
    for (const profile_frame &f : frames)
        by_time.push_back(&f);
    std::stable_sort(by_time.begin(), by_time.end(), [](const profile_frame *a, const profile_frame *b) { return a->time < b->time; });
    std::vector<double> cost((size_t)std::max(0L, count), 0);
    size_t k = 0;
    // For a count above 0, `frames` must hold something, and fps must be positive: k moves forward
    // only, which relies on t rising.
    for (long n = 0; n < count; n++) {
        const double t = start + (double)n / fps;
        // Moves on while the next frame is at least as near. At 25 fps with frames at 0 and 0.1 s,
        // t = 0.04 takes the first and t = 0.08 the second. The "<=" also carries k past frames of
        // equal time, where "<" would stick.
        while (k + 1 < by_time.size() && std::fabs(by_time[k + 1]->time - t) <= std::fabs(by_time[k]->time - t))
            k++;
        cost[(size_t)n] = by_time[k]->ms;
    }
    return cost;
}
