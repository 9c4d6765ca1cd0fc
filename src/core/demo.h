// The kernel's global record `demo_state` and the table of configuration
// variables through which scripts configure the engine.
#pragma once

#include <cstdint>
#include <string>

struct section;

constexpr int KEY_STATE_SIZE = 323;   // SDL 1.2 key codes (SDLK_LAST)

// Play states; rewind and fast-forward keep the paused bit of the state they
// interrupted.
enum play_state_bits : int {
    PLAY_LOADING = 0,
    PLAY_PLAYING = 2,
    PLAY_PAUSED = 4,
    PLAY_REWIND = 8,
    PLAY_FORWARD = 16,
};

// Zero at program start. Start-up owns the command line and the data
// directory; scripts, the debug keys, the editor and the video start write the
// configuration fields; the main loop owns the timeline and the clock.
struct demo_state_t {
    // start-up
    int argc = 0;
    char **argv = nullptr;
    std::string data_dir;

    // configuration variables (see config_vars)
    std::string demo_name;
    int config_dialog = 0;
    int fps = 0;
    int timing = 0;
    int debug = 0;
    int record = 0;
    float record_fps = 0;
    int compress_tga = 0;
    int loop = 0;
    int sound = 0;
    float bpm = 0;
    int bench = 0;
    float demo_start = 0;
    float demo_end = 0;
    int slave = 0;
    int gl_fullscreen = 0;
    int gl_panoramic = 0;
    int gl_info = 0;
    int gl_width = 0;
    int gl_height = 0;
    int gl_bpp = 0;
    int gl_zbuffer = 0;
    int gl_stencil = 0;
    int gl_accum = 0;
    int gl_multisampling = 0;
    int gl_rttWidth = 0;
    int gl_rttHeight = 0;
    int gl_lowquality = 0;
    float gl_gamma = 0;
    int texture_detail = 0;
    std::string slave_allow;   // further editor addresses besides loopback

    // timeline
    section *section_list = nullptr;   // every section, newest first
    section *ready_queue = nullptr;    // waiting to start, ascending start
    section *active_list = nullptr;    // running, ascending layer
    section *current_section = nullptr;

    // play state and clock
    int play_state = PLAY_LOADING;
    float time = 0;          // seconds on the timeline
    float last_tick = 0;     // system clock, seconds
    float now_tick = 0;
    float time_step = 0;     // seconds the timeline advanced in this frame
    float frame_time = 0;    // seconds this frame took
    uint32_t frame_count = 0;
    int fps_frames = 0;
    float fps_time = 0;
    float fps_value = 0;

    // loading progress
    int preload_total = 0;
    int load_total = 0;
    int loaded_count = 0;

    // input
    int key_state[KEY_STATE_SIZE] = {};
    int mouse_x = 0, mouse_y = 0, mouse_dx = 0, mouse_dy = 0;
    uint8_t mouse_buttons = 0;
    uint8_t quit = 0;
};

extern demo_state_t demo_state;

// 16/9 or 4/3: the shape of the render viewport inside the window.
extern float screen_aspect;

enum config_type : int { CONFIG_INT = 0, CONFIG_FLOAT = 1, CONFIG_STRING = 2 };

// Which reset gives a row its default: vars_default, gl_vars_default, or none
// (the value the program starts with).
enum config_group : int { CONFIG_KERNEL, CONFIG_GL, CONFIG_STATIC };

struct config_var {
    const char *name;
    config_type type;
    config_group group;
    void *target;            // int*, float* or std::string* in demo_state
    double default_number;
    const char *default_text;
    double min, max;         // numbers outside are refused (ints must also fit an int)
};

constexpr int CONFIG_VAR_COUNT = 31;
extern const config_var config_vars[CONFIG_VAR_COUNT];

// Row whose name equals the given one without regard to case, or null.
const config_var *config_var_find(const char *name);

// Reads a script value into the row's variable: a decimal int, a float or
// the whole text. A number that cannot be read leaves the variable as it
// was; one that is out of the row's range (or not finite) leaves it too and
// returns false with the reason in `problem`.
bool config_var_set(const config_var *var, const char *value, std::string *problem);

void vars_default();
void gl_vars_default();
