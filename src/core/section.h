// The section record (one timeline entry) and the shape of the section-type
// registry: a fixed table of rows, each a name, the five callbacks the kernel
// calls and the release of a section's private data. The table itself belongs
// to the engine, which installs it at start-up.
#pragma once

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
    spline *splines[SECTION_MAX_SPLINES] = {};     // bound by splines_bind
    std::string spline_files[SECTION_MAX_SPLINES];
    float spline_durations[SECTION_MAX_SPLINES] = {};

    void *vars = nullptr;           // the type's private data, made by its load, freed by its release

    std::string source;             // script file it was read from; empty for the editor's texts
    int source_line = 0;            // line of its header there
};

using section_callback = void (*)();

// A callback that has nothing to do is section_nothing, never null, so the
// kernel calls all six without tests. `release` frees `vars` and everything
// it holds (texture slots, programs, streams) and leaves `vars` null; it may
// run for a section whose load failed or never ran.
struct section_type {
    const char *name;
    section_callback preload, load, init, run, end;
    section_callback release;
};

constexpr int SECTION_TYPE_COUNT = 41;
constexpr int SECTION_TYPE_LOADING = 0;

void section_nothing();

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

// Gives back what a section holds: its type's release runs with
// current_section on it (restored afterwards, or null when it was this
// section, which its caller may be about to delete), and vars is null on
// return.
void section_release(section *s);
