// A section's life while the production runs: created from a text, made
// again, destroyed (the slave protocol's edits and the file watcher's
// reloads share it).
#pragma once

#include <string>

struct section;

// Parses and loads one section text (`source` names it in messages); on any
// error it is taken out again and null is returned with the error.
section *section_create(const char *text, std::string *message, const char *source = "");
// Makes a section again from its text (a file it names has changed),
// keeping what the protocol set without a text: times, layer, on or off.
// The old one goes once the new one loads; null with the error otherwise.
section *section_reload(section *old, const std::string &text, std::string *message);
// Takes a section out of the list and the timeline and gives back what it holds.
void section_destroy(section *s);
// After its times changed: the section's splines spread their keys over its
// new length again.
void section_rebind_splines(section *s);
