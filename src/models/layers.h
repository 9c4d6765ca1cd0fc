// Layer description files: the drawing passes of an object section, one
// "{" ... block per pass, each line a keyword and a value.
#pragma once

#include "models/render.h"

#include <cstddef>
#include <memory>

// Loads a layer's texture: the slot, or a value <= 0 when it failed.
using layer_texture_loader = int (*)(const char *path);

// The passes of a file's text, in order (null when it defines none); every
// bad line is reported through script_error with `source` and its line.
std::unique_ptr<model_layer> layer_file_parse(const char *text, size_t length, const char *source,
                                              layer_texture_loader load_texture);
// Reads the file through the data layer; "Error loading '%s'" when it
// cannot, and null. Textures are loaded (shared while loading) and uploaded.
std::unique_ptr<model_layer> layer_file_load(const char *path);
