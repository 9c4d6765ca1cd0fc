// A production's tempo and markers, kept in "tempo.txt" beside its scripts:
// a few lines a person can read and diff ("bpm 126", "first_beat 0.476",
// "beats_per_bar 4", "change 17 140", "marker 12.5 drop"). The scripts never
// name it; the engine plays a production with or without it.
#pragma once

#include <string>
#include <vector>

constexpr const char TEMPO_FILE[] = "tempo.txt";
constexpr int TEMPO_BEATS_MAX = 32;       // beats in a bar
constexpr double TEMPO_BPM_MAX = 1000;    // beats a minute
constexpr size_t TEMPO_NAME_MAX = 64;     // bytes in a marker's name
constexpr size_t TEMPO_FILE_MAX = 256 * 1024;

// From bar `bar` on (bar 1 starts at the first beat), `bpm` beats a minute
// and `beats_per_bar` beats a bar.
struct tempo_change {
    int bar = 2;
    double bpm = 120;
    int beats_per_bar = 4;
};

struct tempo_marker {
    std::string name;
    double time = 0;   // seconds on the timeline
};

struct tempo_doc {
    bool has_tempo = false;   // a "bpm" line: the rest of the tempo means something
    double bpm = 120;
    double first_beat = 0;    // seconds: where bar 1 starts
    int beats_per_bar = 4;
    std::vector<tempo_change> changes;   // in bar order, each after bar 1
    std::vector<tempo_marker> markers;   // in the file's order
};

// Reads the file's text; false with "FILE:LINE: what is wrong" (`file` as
// given) when a line is not one of the forms above or a value is out of
// range, and `out` is left empty.
bool tempo_parse(const std::string &text, const std::string &file, tempo_doc *out, std::string *why);

// The text of `now` written over `old` (a text tempo_parse accepts): lines
// whose meaning stays keep their bytes, comments and blank lines stay, lines
// changed keep their place, new ones follow their kind and end as the
// file's lines end. A document with no tempo and no markers gives "" (no
// file) when nothing else of the old text was a person's.
std::string tempo_rewrite(const std::string &old, const tempo_doc &now);

// Checks a document before it is written: the same ranges the reader takes.
bool tempo_check(const tempo_doc &doc, std::string *why);

// The markers in time order (a stable sort of the file's order).
std::vector<tempo_marker> tempo_markers_by_time(const tempo_doc &doc);
