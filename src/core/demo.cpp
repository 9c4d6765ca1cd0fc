// Owns demo_state and the configuration-variable table with its defaults.
#include "core/demo.h"

#include <cstdio>
#include <strings.h>

demo_state_t demo_state;
float screen_aspect = 16.0f / 9.0f;

#define CV_INT(n, g, d) {#n, CONFIG_INT, g, &demo_state.n, d, nullptr}
#define CV_FLOAT(n, g, d) {#n, CONFIG_FLOAT, g, &demo_state.n, d, nullptr}

const config_var config_vars[CONFIG_VAR_COUNT] = {
    {"demo_name", CONFIG_STRING, CONFIG_KERNEL, &demo_state.demo_name, 0, "Korvax Visuals Engine"},
    CV_INT(config_dialog, CONFIG_KERNEL, 0),
    CV_INT(fps, CONFIG_KERNEL, 0),
    CV_INT(timing, CONFIG_KERNEL, 0),
    CV_INT(debug, CONFIG_KERNEL, 0),
    CV_INT(record, CONFIG_KERNEL, 0),
    CV_FLOAT(record_fps, CONFIG_KERNEL, 25.0),
    CV_INT(compress_tga, CONFIG_STATIC, 0),
    CV_INT(loop, CONFIG_KERNEL, 0),
    CV_INT(sound, CONFIG_KERNEL, 1),
    CV_FLOAT(bpm, CONFIG_KERNEL, 120.0),
    CV_INT(bench, CONFIG_KERNEL, 0),
    CV_FLOAT(demo_start, CONFIG_KERNEL, 0.0),
    CV_FLOAT(demo_end, CONFIG_KERNEL, 20.0),
    CV_INT(slave, CONFIG_KERNEL, 0),
    CV_INT(gl_fullscreen, CONFIG_GL, 0),
    CV_INT(gl_panoramic, CONFIG_GL, 1),
    CV_INT(gl_info, CONFIG_GL, 0),
    CV_INT(gl_width, CONFIG_GL, 640),
    CV_INT(gl_height, CONFIG_GL, 480),
    CV_INT(gl_bpp, CONFIG_GL, 32),
    CV_INT(gl_zbuffer, CONFIG_GL, 16),
    CV_INT(gl_stencil, CONFIG_GL, 0),
    CV_INT(gl_accum, CONFIG_GL, 0),
    CV_INT(gl_multisampling, CONFIG_GL, 0),
    CV_INT(gl_rttWidth, CONFIG_GL, 1024),
    CV_INT(gl_rttHeight, CONFIG_GL, 512),
    CV_INT(gl_lowquality, CONFIG_GL, 0),
    CV_FLOAT(gl_gamma, CONFIG_GL, 1.0),
    CV_INT(texture_detail, CONFIG_STATIC, 5),
    // Addresses allowed to drive a slave besides loopback: IPv4 addresses,
    // prefixes ("192.168.1.") or networks ("10.0.0.0/8"), comma-separated.
    {"slave_allow", CONFIG_STRING, CONFIG_KERNEL, &demo_state.slave_allow, 0, ""},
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

void config_var_set(const config_var *var, const char *value)
{
    switch (var->type) {
    case CONFIG_INT:
        std::sscanf(value, "%d", static_cast<int *>(var->target));
        break;
    case CONFIG_FLOAT:
        std::sscanf(value, "%f", static_cast<float *>(var->target));
        break;
    case CONFIG_STRING:
        *static_cast<std::string *>(var->target) = value;
        break;
    }
}

namespace {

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
    demo_state.section_list = nullptr;
}

void gl_vars_default()
{
    for (const config_var &v : config_vars)
        if (v.group == CONFIG_GL)
            config_reset(v);
    screen_aspect = 16.0f / 9.0f;
}
