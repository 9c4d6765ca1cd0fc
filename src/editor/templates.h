// The palette's templates: for each of the engine's 41 section types, a
// section text that loads at once. What a type needs besides its text
// (pictures, splines, models, shaders, music) comes from small files the
// editor writes into the production's "data/templates" folder when they are
// not there yet; the person then points the strings at their own files.
#pragma once

#include <string>
#include <vector>

struct section_template {
    std::string type;
    std::string lines;   // the variable lines after id, start, end and layer
    std::string needs = "";   // what the production's configuration must hold for it, "" for nothing
};

const std::vector<section_template> &section_templates();
const section_template *section_template_of(const std::string &type);

// The template's text for a new section, its header first.
std::string template_text(const section_template &t, const std::string &id, double start, double end, int layer);

// Writes the files the template names that the production lacks, below
// `root`; false with a reason when one cannot be written. Files already
// there are left as they are.
bool template_files(const section_template &t, const std::string &root, std::string *why);

// What channel `channel` of spline line `spline` (of `channels` numbers a
// key) drives in a section of this type: "position x", "scale y", ...;
// "channel N" where the type gives them no names.
std::string section_channel_name(const std::string &type, int spline, int channel, int channels);
