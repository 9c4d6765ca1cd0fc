// A first production for an empty folder: a script with the configuration
// a production starts from (each line explained), the pictures of its
// loading screen and the overlay font the engine needs. Nothing is ever
// written over a file that exists.
#pragma once

#include <string>

// The script written as main.kvx.
extern const char first_production_script[];

// Writes the production into `root` (a directory). False, with the reason,
// when it cannot: the folder already holds a script, or a file could not
// be written (then whatever this call made is taken away again).
bool first_production_write(const std::string &root, std::string *why);

// The overlay font atlas, embedded at build time.
extern const unsigned char editor_font_atlas[];
extern const unsigned long editor_font_atlas_size;
