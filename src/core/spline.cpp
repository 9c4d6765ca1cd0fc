// Spline loading, binding and evaluation. Weights, tension factors and time
// ratios are held as 32-bit floats; each channel's sum is rounded when stored.
#include "core/spline.h"

#include "core/demo.h"
#include "core/files.h"
#include "formats/lines.h"
#include "core/messages.h"
#include "core/script.h"
#include "core/section.h"

#include <cstring>

namespace {

// Only the first character decides, so a semicolon after leading spaces does not make a comment
// line.
bool spline_line_skipped(const char *line)
{
    return line[0] == ';' || line[0] == '\n' || line[0] == '\r';
}

// The first key line fixes the channel count that every later line is compared with. Channels past
// the ones read stay at zero.
void spline_add_key(spline *sp, const char *line, const char *source)
{
    spline_key key;
    int count = vector_read(line, key.values, SPLINE_MAX_CHANNELS);
    if (sp->channels == 0) {
        if (count == 0)
            dkernel_error("Spline: incorrect format in '%s'", source);
        sp->channels = count;
    } else if (count != sp->channels) {
        dkernel_error("Spline: incorrect channel in '%s'", source);
    }
    sp->keys.push_back(key);
    // Evaluation and timing loop on this count rather than on the vector, so the two must change
    // together.
    sp->key_count = (int)sp->keys.size();
}

} // namespace

std::unique_ptr<spline> spline_load(const char *path)
{
    bool reported = false;
    size_t size = 0;
    char *text = archive_load(path, &size, &reported);
    if (!text) {
        // The flag keeps a failure already reported during the load from being reported twice.
        if (!reported)
            dkernel_error("Error loading '%s'", path);
        return nullptr;
    }
    std::unique_ptr<spline> sp = spline_parse(text, size, path);
    // The keys hold parsed numbers, not pointers into the text, so the buffer can go before the
    // spline is returned.
    delete[] text;
    return sp;
}

std::unique_ptr<spline> spline_parse(const char *text, size_t length, const char *source)
{
    auto sp = std::make_unique<spline>();
    // A line holds at most SPLINE_LINE_SIZE - 1 characters, its terminator
    // included, as file_read_line returns them. A NUL inside a line ends
    // what the vector reader sees of it; the lines after it still count.
    line_cursor lines(text, length);
    const char *p;
    size_t content;
    bool terminated;
    message_place here(source, 0);
    for (int number = 1; lines.next(&p, &content, &terminated); number++) {
        message_place::set_line(number);
        const size_t len = content + (terminated ? 1 : 0);
        if (len == 0)
            continue;   // the end of the text
        // One byte is kept for the NUL: 510 characters and a newline make 511 and fit, while 512
        // is refused.
        if (len >= SPLINE_LINE_SIZE) {
            dkernel_error("Spline: line too long in '%s'", source);
            continue;
        }
        char line[SPLINE_LINE_SIZE];
        std::memcpy(line, p, len);
        line[len] = '\0';
        if (!spline_line_skipped(line))
            spline_add_key(sp.get(), line, source);
    }
    return sp;
}

// Five keys over 8 seconds land at 0, 2, 4, 6 and 8. A lone key sits at 0, which also avoids
// dividing by zero.
void spline_set_duration(spline *sp, float duration)
{
    sp->duration = duration;
    int n = sp->key_count;
    for (int j = 0; j < n; j++)
        sp->keys[j].time = n > 1 ? (float)j * duration / (float)(n - 1) : 0.0f;
}

void splines_bind(section *s)
{
    for (int i = 0; i < s->spline_count; i++) {
        std::unique_ptr<spline> sp = spline_load(s->spline_files[i].c_str());
        if (!sp)
            return;
        // Parsed keys all have time 0 until this call; evaluated like that, the spline would only
        // give its last key.
        spline_set_duration(sp.get(), s->spline_durations[i]);
        s->splines[i] = std::move(sp);
    }
}

void spline_eval(int index, float time, float *values)
{
    const section *s = demo_state.current_section;
    // The index is tested before it is used on the array; on failure `values` is left untouched.
    if (!s || index < 0 || index >= SECTION_MAX_SPLINES || !s->splines[index]) {
        dkernel_error("Spline not found for section %s", s ? s->id : "");
        return;
    }
    spline_interpolate(s->splines[index].get(), values, time);
}

void spline_interpolate(const spline *sp, float *values, float t)
{
    const int n = sp->key_count;
    const int channels = sp->channels;
    if (n == 0)
        return;
    const spline_key *keys = sp->keys.data();
    if (n == 1) {
        for (int c = 0; c < channels; c++)
            values[c] = keys[0].values[c];
        return;
    }

    if (!(keys[n - 1].time > keys[0].time)) {
        // No span to run over (a zero duration): the curve has already arrived.
        for (int c = 0; c < channels; c++)
            values[c] = keys[n - 1].values[c];
        return;
    }

    // Finds the segment whose end is the first key at or after t: with keys at 0, 2 and 4, t = 3
    // gives k = 1 and s = 0.5. A NaN fails every comparison and runs to the end.
    int k = 0;
    while (k < n - 1 && !(t <= keys[k + 1].time))
        k++;
    // Past the last key, t is pulled back to it, so s is 1 and the last key's values come out.
    if (k == n - 1) {
        k = n - 2;
        t = keys[n - 1].time;
    }
    const spline_key &k0 = keys[k];
    const spline_key &k1 = keys[k + 1];
    const float dt = k1.time - k0.time;
    const float s = (t - k0.time) / dt;

    // The flag of the segment's end key chooses the straight line, not that of its start key.
    if (k1.linear) {
        for (int c = 0; c < channels; c++) {
            double p0 = k0.values[c], p1 = k1.values[c];
            values[c] = (float)(p0 + (double)s * (p1 - p0));
        }
        return;
    }

    const float s2 = s * s, s3 = s2 * s;
    const float h01 = 3 * s2 - 2 * s3;
    // Derived from h01 so that the two position weights add up to 1; at s = 0.5 both are 0.5, with
    // h10 = 0.125 and h11 = -0.125.
    const float h00 = 1 - h01;
    const float h10 = s3 - 2 * s2 + s;
    const float h11 = s3 - s2;

    // a and b weigh the differences before and after k0, c1 and d1 those around k1. With tension,
    // bias and continuity at zero all four are 1; a tension of 1 makes them 0 and flattens the
    // tangent.
    const float a = (1 - k0.tension) * (1 + k0.bias) * (1 + k0.continuity);
    const float b = (1 - k0.tension) * (1 - k0.bias) * (1 - k0.continuity);
    const float c1 = (1 - k1.tension) * (1 + k1.bias) * (1 - k1.continuity);
    const float d1 = (1 - k1.tension) * (1 - k1.bias) * (1 + k1.continuity);
    const bool first = k == 0;
    const bool last = k + 1 == n - 1;
    // Scales the tangent to this segment's share of the two around the key, 0.5 for even spacing.
    // At either end there is no outer neighbour to read, and the zero goes unused.
    const float ratio0 = first ? 0.0f : dt / (k1.time - keys[k - 1].time);
    const float ratio1 = last ? 0.0f : dt / (keys[k + 2].time - k0.time);

    for (int c = 0; c < channels; c++) {
        double p0 = k0.values[c], p1 = k1.values[c];
        double t0, t1;
        // An end key has only one difference to use. With two keys and zero parameters both
        // tangents equal p1 - p0, and the curve becomes a straight line.
        if (first)
            t0 = 0.5 * ((double)a + b) * (p1 - p0);
        else
            t0 = (a * (p0 - keys[k - 1].values[c]) + b * (p1 - p0)) * ratio0;
        if (last)
            t1 = 0.5 * ((double)c1 + d1) * (p1 - p0);
        else
            t1 = (c1 * (p1 - p0) + d1 * (keys[k + 2].values[c] - p1)) * ratio1;
        values[c] = (float)(h00 * p0 + h01 * p1 + h10 * t0 + h11 * t1);
    }
}
