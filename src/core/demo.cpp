// Owns demo_state and the configuration-variable table with its defaults.
#include "core/demo.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

// Defined ahead of config_static_init_instance, whose constructor writes into it: objects of one
// source file are constructed in the order of their definitions.
demo_state_t demo_state;
float screen_aspect = 16.0f / 9.0f;

// The field name is also the script name: CV_INT(fps, ...) makes a row called "fps" that points to
// demo_state.fps. Renaming a field therefore renames the variable in scripts.
#define CV_INT(n, g, d, lo, hi) {#n, CONFIG_INT, g, &demo_state.n, d, nullptr, lo, hi}
#define CV_FLOAT(n, g, d, lo, hi) {#n, CONFIG_FLOAT, g, &demo_state.n, d, nullptr, lo, hi}

namespace {
// Switches and counts take any int; the rest are bounded so that a typo
// cannot ask for gigabytes of render target or a clock that never ends.
constexpr double ANY = 2147483647.0;
constexpr double SECONDS_MAX = 1e6;   // about eleven days of timeline
} // namespace

// The row count must match CONFIG_VAR_COUNT. Too many rows do not compile; too few leave zeroed
// rows at the end, whose null name config_var_find would hand to strcasecmp. String rows have no
// range, so their limits are 0.
const config_var config_vars[CONFIG_VAR_COUNT] = {
    {"demo_name", CONFIG_STRING, CONFIG_KERNEL, &demo_state.demo_name, 0, "Korvax Visuals Engine", 0, 0},
    CV_INT(config_dialog, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_INT(fps, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_INT(timing, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_INT(debug, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_INT(record, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_FLOAT(record_fps, CONFIG_KERNEL, 25.0, 1, 1000),
    CV_INT(compress_tga, CONFIG_STATIC, 0, -ANY, ANY),
    CV_INT(loop, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_INT(sound, CONFIG_KERNEL, 1, -ANY, ANY),
    CV_FLOAT(bpm, CONFIG_KERNEL, 120.0, 0, 100000),
    CV_INT(bench, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_FLOAT(demo_start, CONFIG_KERNEL, 0.0, 0, SECONDS_MAX),
    CV_FLOAT(demo_end, CONFIG_KERNEL, 20.0, 0, SECONDS_MAX),
    CV_INT(slave, CONFIG_KERNEL, 0, -ANY, ANY),
    CV_INT(gl_fullscreen, CONFIG_GL, 0, -ANY, ANY),
    CV_INT(gl_panoramic, CONFIG_GL, 1, -ANY, ANY),
    CV_INT(gl_info, CONFIG_GL, 0, -ANY, ANY),
    CV_INT(gl_width, CONFIG_GL, 640, 1, 16384),
    CV_INT(gl_height, CONFIG_GL, 480, 1, 16384),
    CV_INT(gl_bpp, CONFIG_GL, 32, 0, 32),
    CV_INT(gl_zbuffer, CONFIG_GL, 16, 0, 32),
    CV_INT(gl_stencil, CONFIG_GL, 0, 0, 32),
    CV_INT(gl_accum, CONFIG_GL, 0, 0, 64),
    CV_INT(gl_multisampling, CONFIG_GL, 0, 0, 32),
    CV_INT(gl_rttWidth, CONFIG_GL, 1024, 1, 8192),
    CV_INT(gl_rttHeight, CONFIG_GL, 512, 1, 8192),
    CV_INT(gl_lowquality, CONFIG_GL, 0, -ANY, ANY),
    CV_FLOAT(gl_gamma, CONFIG_GL, 1.0, 0.1, 10),
    CV_INT(texture_detail, CONFIG_STATIC, 5, 0, 5),
    // Addresses allowed to drive a slave besides loopback: IPv4 addresses,
    // prefixes ("192.168.1.") or networks ("10.0.0.0/8"), comma-separated.
    {"slave_allow", CONFIG_STRING, CONFIG_KERNEL, &demo_state.slave_allow, 0, "", 0, 0},
};

#undef CV_INT
#undef CV_FLOAT

const config_var *config_var_find(const char *name)
{
    for (const config_var &v : config_vars)
        if (strcasecmp(name, v.name) == 0)
            return &v;
    return nullptr;
}

// Converts and checks first and stores last, so a refused number leaves the target untouched. Text
// after the number is ignored: "12abc" sets an int to 12.
bool config_var_set(const config_var *var, const char *value, std::string *problem)
{
    if (var->type == CONFIG_STRING) {
        *static_cast<std::string *>(var->target) = value;
        return true;
    }
    char *end = nullptr;
    // The conversion functions set errno on failure but do not clear it on success, so an old
    // ERANGE would refuse a good value.
    errno = 0;
    // Ints are read with 64 bits, so 3000000000 arrives unwrapped and fails the range check below.
    double number = var->type == CONFIG_INT ? (double)std::strtoll(value, &end, 10) : std::strtod(value, &end);
    if (end == value)
        return true;   // nothing readable: the variable keeps its value
    // The test for finite numbers is needed for NaN, which compares false with both limits and
    // would pass them.
    if (errno == ERANGE || !std::isfinite(number) || number < var->min || number > var->max) {
        char text[160];
        std::snprintf(text, sizeof text, "Invalid value for '%s' (allowed %g to %g)", var->name, var->min, var->max);
        *problem = text;
        return false;
    }
    // The widest int range in the table is plus or minus 2147483647, so this cast cannot overflow.
    if (var->type == CONFIG_INT)
        *static_cast<int *>(var->target) = (int)number;
    else
        *static_cast<float *>(var->target) = (float)number;
    return true;
}

namespace {

// `target` is an untyped pointer, so the row's type alone decides how the default is written; a
// type that did not match the field would corrupt demo_state.
void config_reset(const config_var &v)
{
    switch (v.type) {
    case CONFIG_INT:
        *static_cast<int *>(v.target) = (int)v.default_number;
        break;
    case CONFIG_FLOAT:
        *static_cast<float *>(v.target) = (float)v.default_number;
        break;
    case CONFIG_STRING:
        *static_cast<std::string *>(v.target) = v.default_text;
        break;
    }
}

// The rows that no reset touches start with their defaults.
struct config_static_init {
    // Runs during static initialisation, before main. It gives compress_tga its 0 and
    // texture_detail its 5, which neither reset below changes afterwards.
    config_static_init()
    {
        for (const config_var &v : config_vars)
            if (v.group == CONFIG_STATIC)
                config_reset(v);
    }
} config_static_init_instance;

} // namespace

void vars_default()
{
    for (const config_var &v : config_vars)
        if (v.group == CONFIG_KERNEL)
            config_reset(v);
    // Only the head pointer is cleared; no section is freed here.
    demo_state.section_list = nullptr;
}

void gl_vars_default()
{
    for (const config_var &v : config_vars)
        if (v.group == CONFIG_GL)
            config_reset(v);
    // The aspect has no row in the table, so it is put back by hand to the value it starts with.
    screen_aspect = 16.0f / 9.0f;
}
