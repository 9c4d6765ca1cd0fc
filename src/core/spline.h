// Splines: keyed curves of up to 16 channels read from text files, spread
// evenly over a duration and evaluated as Kochanek-Bartels Hermite curves.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct section;

constexpr int SPLINE_MAX_CHANNELS = 16;
constexpr int SPLINE_LINE_SIZE = 512;   // buffer of one key line

struct spline_key {
    float values[SPLINE_MAX_CHANNELS] = {};
    float tension = 0, continuity = 0, bias = 0;
    int linear = 0;
    float time = 0;   // seconds, set when the spline is bound
};

struct spline {
    std::vector<spline_key> keys;
    int key_count = 0;
    float duration = 0;
    int channels = 0;
};

// Reads a key file through the archive-aware layer; null (after "Error
// loading '%s'") when it cannot be opened.
std::unique_ptr<spline> spline_load(const char *path);
// Keys parsed from `length` bytes of in-memory text; `source` names it in
// messages.
std::unique_ptr<spline> spline_parse(const char *text, size_t length, const char *source);
// Loads every spline the section names and spreads its keys over its
// duration; a spline loaded again replaces (and frees) the one bound before.
void splines_bind(section *s);
// Sets the duration and spreads the keys evenly over it.
void spline_set_duration(spline *sp, float duration);
// Evaluates spline `index` of current_section at `time` into values.
void spline_eval(int index, float time, float *values);
// Writes `channels` values. A spline without keys writes nothing; a spline
// whose keys all sit at one time gives its last key.
void spline_interpolate(const spline *sp, float *values, float t);
