// The section record (one timeline entry) and the shape of the section-type
// registry: a fixed table of rows, each a name, the six callbacks the kernel
// calls (preload, load, init, advance, run, end) and the release of a
// section's private data. The table itself belongs
// to the engine, which installs it at start-up.
#pragma once

#include <memory>
#include <string>

struct spline;

constexpr int SECTION_ID_SIZE = 256;
constexpr int SECTION_MAX_PARAMS = 32;
constexpr int SECTION_MAX_STRINGS = 32;
constexpr int SECTION_MAX_SPLINES = 32;

// Allocated zero-filled by the script parser (or the editor) and never moved;
// freed only by the editor's delete.
struct section {
    section *next = nullptr;        // section_list, newest first
    section *prev = nullptr;
    section *ready_next = nullptr;  // ready queue, ascending start
    section *ready_prev = nullptr;
    section *active_next = nullptr; // active list, ascending layer
    section *active_prev = nullptr;

    char id[SECTION_ID_SIZE] = {};  // the editor's name for it; may be empty
    int type = 0;                   // registry row
    float start = 0, end = 0, duration = 0;
    int layer = 0;
    int enabled = 1;                // 0: scheduled as usual but never run
    float run_time = 0;             // seconds since start

    int blend = 0, blend_src = 0, blend_dst = 0;   // GL blend factors
    int alpha = 0, alpha_func = 0;                 // GL comparison
    float alpha_from = 0, alpha_to = 0;

    int param_count = 0;
    float params[SECTION_MAX_PARAMS] = {};
    int string_count = 0;
    std::string strings[SECTION_MAX_STRINGS];
    int spline_count = 0;
    // Bound by splines_bind, owned by the section: a rebind or the section's
    // deletion gives the old ones back. Shared only with the section an
    // efxRepeat runs, which plays the same curves.
    std::shared_ptr<spline> splines[SECTION_MAX_SPLINES];
    std::string spline_files[SECTION_MAX_SPLINES];
    float spline_durations[SECTION_MAX_SPLINES] = {};

    void *vars = nullptr;           // the type's private data, made by its load, freed by its release

    std::string text;               // the text it was made from (a script's section or the editor's)
    std::string source;             // script file it was read from; empty for the editor's texts
    int source_line = 0;            // line of its header there
};

using section_callback = void (*)();

void section_nothing();

// What a type carries from one frame to the next on the GL side, so that a
// render of frames A..B knows which frames before A it must draw rather than
// only advance. Everything on the CPU side (formulas and their variables,
// simulations, the random generators, the beat) is moved by `advance` and
// needs no drawing.
enum section_carries : unsigned {
    CARRY_NOTHING = 0,
    CARRY_HISTORY = 1u << 0,       // a picture of its own built up over all its frames so far
    CARRY_ACCUM_BUFFER = 1u << 1,  // the GL accumulation buffer, cleared when such a section starts
    CARRY_BUFFER_WRITE = 1u << 2,  // render buffers that later frames may read
    CARRY_BUFFER_READ = 1u << 3,   // render buffers written by earlier frames
    CARRY_SETTINGS = 1u << 4,      // GL settings (no pixels) left for the next frame
    CARRY_CHILD = 1u << 5,         // whatever the section it runs carries
    // Copies the frame into the shared screen textures and reads the copy
    // in the same frame: nothing carries, unless an efxViewport has made
    // the copies cover other parts of those textures.
    CARRY_SCREEN_COPY = 1u << 6,
    // Makes the screen copies of its frames cover another rectangle than
    // the whole frame, so what they leave in the shared screen textures can
    // show in any later frame.
    CARRY_VIEWPORT = 1u << 7,
};

// What one loaded section carries: kinds, and the render buffers (bit n for
// buffer n) it reads and writes.
struct section_carry {
    unsigned kinds = CARRY_NOTHING;
    unsigned reads = 0, writes = 0;
};

// A callback that has nothing to do is section_nothing, never null, so the
// kernel calls all seven without tests. Each frame a section is active the
// timeline calls `advance`, which moves its CPU-side state, and then `run`,
// which draws it and leaves that state as it found it; a frame that is only
// advanced (the frames a render of a later range passes through) calls
// `advance` alone. `release` frees `vars` and everything it holds (texture
// slots, programs, streams) and leaves `vars` null; it may run for a section
// whose load failed or never ran.
//
// `carries` declares what the type may carry across frames on the GL side;
// `carry` (null for a type whose answer never depends on the section) says
// what one loaded section carries, with the buffers it uses.
struct section_type {
    const char *name;
    section_callback preload = section_nothing, load = section_nothing, init = section_nothing,
                     advance = section_nothing, run = section_nothing, end = section_nothing;
    section_callback release = section_nothing;
    unsigned carries = CARRY_NOTHING;
    section_carry (*carry)(const section *) = nullptr;
};

constexpr int SECTION_TYPE_COUNT = 41;
constexpr int SECTION_TYPE_LOADING = 0;

// Start-up installs the registry before any script is read; the rows live as
// long as the process.
void section_registry_install(const section_type *rows, int count);
const section_type *section_registry();

// Row whose name equals the given one without regard to case, or -1.
int section_type_find(const char *name);
// The row's name, or "unknown" for a type outside the registry.
const char *section_type_name(int type);

// The registry row of a section; its type is always valid once it is listed.
const section_type &section_type_of(const section *s);

// What a loaded section carries (its type's `carry`, else its declaration);
// nothing for a section whose load failed or that is disabled.
section_carry section_carry_of(const section *s);

// Gives back what a section holds: its type's release runs with
// current_section on it (restored afterwards, or null when it was this
// section, which its caller may be about to delete), and vars is null on
// return.
void section_release(section *s);
