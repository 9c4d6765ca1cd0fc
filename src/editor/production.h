// The production as the browser editor sees it: every ".kvx" script below
// the data directory, read as bytes and edited in place, and its sections
// with their type, family, id, times, layer and text.
#pragma once

#include "editor/kvx_file.h"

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
};

// Reads every script below `root` (scripts behind links that lead out of it
// are left alone); false with a reason when the directory cannot be read.
bool production_load(const std::string &root, editor_production *out, std::string *why);
std::vector<editor_section> production_sections(const editor_production &p);

// The family a type's bar is coloured by: "image", "3d", "effect",
// "particles", "sound", "camera", "shader" or "other".
const char *section_family(const std::string &type);

// The edits made through the editor, each the patches of one script, with
// the ones undone kept for redo until a new edit.
struct editor_edit {
    std::string script;
    std::vector<kvx_patch> patches;
};
struct editor_history {
    std::vector<editor_edit> done, undone;
};

// Sets variables ("start", "end", "layer", "enabled") of section `index` of
// `script` and writes the script. The script is read again first: when a
// text editor has saved it meanwhile, that version is edited (its edits
// before cannot be undone any more). False with a reason when the request
// names no such script or section, or the file cannot be written.
bool production_set(editor_production &p, editor_history &h, const std::string &script, int index,
                    const std::vector<std::pair<std::string, double>> &values, std::string *why);
// Undoes the newest edit, or does again the newest undone one, and writes
// its script; false with a reason when there is none or the script has
// changed on disk since.
bool production_undo(editor_production &p, editor_history &h, std::string *why);
// Reads the scripts again (new ones, deleted ones, saves from elsewhere);
// the edits of a script changed outside the editor can no longer be undone.
bool production_reload(editor_production &p, editor_history &h, std::string *why);
bool production_redo(editor_production &p, editor_history &h, std::string *why);

// Whether `path` (relative) names a file inside the data directory once
// every link is followed; the file itself need not exist yet.
bool production_contains(const editor_production &p, const std::string &path);
