// The one line splitter of the text readers (scripts, spline keys): a line
// ends at "\n" or at "\r", each on its own, so "\r\n" ends a line and then an
// empty one. The text may hold NUL bytes; they are part of their line.
#pragma once

#include <cstddef>

struct line_cursor {
    const char *p, *end;
    bool done = false;

    line_cursor(const char *text, size_t length) : p(text), end(text + length) {}

    // The next line without its terminator; `terminated` tells whether one
    // followed. The last line is the text after the last terminator (empty
    // when the text ends with one). False when every line has been given.
    bool next(const char **line, size_t *length, bool *terminated)
    {
        if (done)
            return false;
        const char *eol = p;
        while (eol < end && *eol != '\n' && *eol != '\r')
            eol++;
        *line = p;
        *length = (size_t)(eol - p);
        *terminated = eol < end;
        if (eol == end)
            done = true;
        else
            p = eol + 1;
        return true;
    }
};
