// The production as the browser editor sees it: every ".kvx" script below
// the data directory, read as bytes and edited in place, and its sections
// with their type, family, id, times, layer and text.
#pragma once

#include "editor/kvx_file.h"
#include "formats/tempo_file.h"

#include <filesystem>
#include <string>
#include <vector>

struct editor_script {
    std::string path;   // relative to the data directory, "/" separated
    kvx_file file;
};

struct editor_section {
    std::string script;
    int index = 0;      // among the script's sections
    int line = 0;       // of its header, counted from 1
    std::string type, family, id, text;
    double start = 0, end = 0;
    int layer = 0;
    bool enabled = true;
};

struct editor_production {
    std::string root;   // the data directory's real path
    std::vector<editor_script> scripts;
    // Other text files the editor has edited (spline keys, shader sources),
    // read when first edited; their edits share the scripts' history.
    std::vector<editor_script> files;
};

// Reads every script below `root` (scripts behind links that lead out of it
// are left alone); false with a reason when the directory cannot be read.
bool production_load(const std::string &root, editor_production *out, std::string *why);
std::vector<editor_section> production_sections(const editor_production &p);
// The scripts' names, sizes and times of change, to notice a save cheaply.
std::string production_stamp(const std::string &root);

// The edits made through the editor, each the patches of one request in
// the order they were made (several scripts may take part), with the ones
// undone kept for redo until a new edit.
struct editor_edit {
    std::vector<std::pair<std::string, kvx_patch>> patches;   // script, patch
};
struct editor_history {
    std::vector<editor_edit> done, undone;
};

// One change of a request. Indexes count the script's sections as they are
// before the request: a request's changes never see each other's.
struct editor_op {
    enum kind_t { set, replace, insert, remove, duplicate, keys, source, tempo, duration } kind = set;
    std::string script;   // keys: the spline file; source: the shader source; tempo: TEMPO_FILE
    int index = 0;      // set, replace, remove, duplicate: the section; insert: after it (-1: at the end)
    std::vector<std::pair<std::string, double>> values;   // set: "start", "end", "layer", "enabled"
    std::string text;   // replace, insert: the section's lines (header first); source: the whole file
    // keys: values given to keys (key and channel from 0), then a key added
    // after `add_after` (-1: none) with `add_values`, then keys removed.
    std::vector<std::tuple<int, int, double>> key_values;
    int add_after = -1;
    std::vector<double> add_values;
    std::vector<int> remove_keys;
    tempo_doc tempo_now;   // tempo: the whole tempo and markers wanted
    int spline_line = 0;   // duration: which spline line of the section (from 0)
    double seconds = 0;    // duration: the number written after its file
};

constexpr size_t EDITOR_TEXT_MAX = 64 * 1024;   // bytes in one section text

// The production after a request's changes, in memory, with the edit that
// undoes them; nothing is written. The scripts named are read again first:
// a save from elsewhere is what gets edited (and the editor's edits of that
// script before it can no longer be undone). False with a reason, leaving
// `next` unspecified, when a change names no such script or section, a
// variable that cannot be set this way, or a text that is not one section.
bool production_plan(editor_production &p, editor_history &h, const std::vector<editor_op> &ops,
                     editor_production *next, editor_edit *edit, std::string *why);
// The undo (or redo) of the newest edit, planned the same way; false when
// there is none or a script it touches has changed on disk since.
bool production_plan_step(editor_production &p, editor_history &h, bool undo, editor_production *next,
                          editor_edit *edit, std::string *why);
// Writes the scripts that differ between `p` and `next`, each atomically,
// and makes `next` the production. Then `edit` goes into the history: as a
// new edit (the undone ones are dropped), or moved from done to undone (or
// back) for a step.
enum class editor_commit { edit, undo, redo, merge };   // merge: into the newest edit (one gesture)
bool production_commit(editor_production &p, editor_history &h, editor_production &&next, const editor_edit &edit,
                       editor_commit kind, std::string *why);

// Shorthands for a single change, planned and written at once.
bool production_set(editor_production &p, editor_history &h, const std::string &script, int index,
                    const std::vector<std::pair<std::string, double>> &values, std::string *why);
bool production_undo(editor_production &p, editor_history &h, std::string *why);
bool production_redo(editor_production &p, editor_history &h, std::string *why);
// Reads the scripts again (new ones, deleted ones, saves from elsewhere);
// the edits of a script changed outside the editor can no longer be undone.
// `changed` (when given) gets the paths of the scripts that differ.
bool production_reload(editor_production &p, editor_history &h, std::string *why,
                       std::vector<std::string> *changed = nullptr);

// The splines a section binds, as the engine binds them when it loads the
// section: one for each of its spline lines, keys spread evenly over the
// duration the line gives, else the section's length.
struct editor_curve {
    std::string file;          // as the script writes it
    double duration = 0;
    bool duration_given = false;
    int channels = 0;
    std::vector<std::vector<float>> keys;   // values as the engine reads them
    std::vector<int> lines;    // each key's line in the file, from 1
    std::string problem;       // why it cannot be shown or edited ("" when it can)
    bool read_only = false;    // shown, not edited (problem says why)
    std::vector<std::string> sections;   // ids (or "script:line") of every section binding the file
};
// The sections that bind a spline file or compile a shader source.
std::vector<editor_section> production_binding(const editor_production &p, const std::string &file);
// False with a reason when the section is not there.
bool production_curves(const editor_production &p, const std::string &script, int index,
                       std::vector<editor_curve> *out, std::string *why);

// The shader sources a glslshaderbind section compiles (its first two
// strings: vertex, then fragment), with their texts.
struct editor_source {
    std::string file;          // as the script writes it
    std::string role;          // "vertex" or "fragment"
    std::string text;
    std::string problem;       // why it cannot be shown or edited ("" when it can)
    bool read_only = false;
    std::vector<std::string> sections;   // ids (or "script:line") of every section compiling the file
};
// False with a reason when the section is not there or compiles no shaders.
bool production_sources(const editor_production &p, const std::string &script, int index,
                        std::vector<editor_source> *out, std::string *why);

// A section id not yet taken in the production: `base` itself when free,
// else `base` with a number ("logo_2", and "logo_3" from "logo_2").
std::string production_fresh_id(const editor_production &p, const std::string &base);

// Whether `path` (relative) names a file inside the data directory once
// every link is followed; the file itself need not exist yet.
bool production_contains(const editor_production &p, const std::string &path);

// What the production plays as music: the first enabled sound section's
// file and times, its beat detector's settings, and the production's
// record_fps (the rate the engine samples loudness at).
struct production_music {
    std::string path;   // relative; "" when no section plays music
    double start = 0, end = 0;
    float fps = 25;
    float params[3] = {0, 1.4f, 4.0f};
    bool has_params = false;
};
production_music production_sound(const editor_production &p);
// A setting of the scripts (a line "NAME VALUE", as record_fps or
// demo_start): the last one read, or `otherwise`.
double production_setting(const editor_production &p, const char *name, double otherwise);

// Shared by the production's files: a script's number ("" or no number:
// `fallback`), and a file's bytes (`ok` false when it cannot be read).
double production_number(const std::string &text, double fallback);
std::string production_read_bytes(const std::filesystem::path &path, bool *ok);
