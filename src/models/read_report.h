// What a model reader says about the bytes it is given: the one reason it
// refuses them, and a line for each harmless fault it leaves behind.
#pragma once

#include "core/reader.h"

#include <string>
#include <vector>

struct read_report {
    std::string *problem;
    std::vector<std::string> *warnings;   // may be null

    // Sets the problem; false, so that a reader can `return fail(...)`.
    bool fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const std::string &text);
    // The zero-terminated name at r's position, cut to MODEL_NAME_MAX
    // characters with a warning; r is left after the terminator. False, with
    // nothing said and r unmoved, when no terminator lies inside r's span.
    bool name(byte_reader &r, std::string *out);
};
