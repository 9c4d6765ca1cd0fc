/*
 * Finds the numbers in the lines of a spline key file and where each one stands, checks that the
 * keys agree in count, and turns a value back into the same plain characters. The list
 * spline_text_keys returns is what spline_text_problem takes; spline_text_value stands apart and
 * gives the text of one number. No state is kept between calls.
 */
#include "formats/spline_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

bool separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '{'; }
bool number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

} // namespace

std::vector<spline_text_key> spline_text_keys(const std::vector<std::string> &lines)
{
    std::vector<spline_text_key> keys;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line.empty() || line[0] == ';' || line[0] == '\r')
            continue;
        spline_text_key key;
        key.line = (int)i;
        size_t p = 0;
        // What the engine sees of a line ends at a NUL.
        const size_t end = std::min(line.size(), std::strlen(line.c_str()));
        // Separators and number runs alternate until the line ends or another character comes:
        // "1.5, 2 ; x" gives 1.5 and 2, and the rest is ignored.
        for (;;) {
            while (p < end && separator(line[p]))
                p++;
            if (p >= end || !number_char(line[p]))
                break;
            spline_text_number n;
            n.at = p;
            while (p < end && number_char(line[p]))
                p++;
            n.length = p - n.at;
            char run[64];
            // Only the value is read from the first 63 characters; n.length still covers the whole
            // run. A run such as "-" converts to nothing and leaves the value 0.
            const size_t length = std::min(n.length, sizeof run - 1);
            std::memcpy(run, line.data() + n.at, length);
            run[length] = '\0';
            std::sscanf(run, "%f", &n.value);
            key.numbers.push_back(n);
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

std::string spline_text_problem(const std::vector<spline_text_key> &keys)
{
    if (keys.empty())
        return "it holds no keys";
    const size_t channels = keys[0].numbers.size();
    for (const spline_text_key &k : keys) {
        if (k.numbers.empty())
            return "line " + std::to_string(k.line + 1) + " is not a key (no numbers)";
        if (k.numbers.size() > SPLINE_TEXT_CHANNELS_MAX)
            return "line " + std::to_string(k.line + 1) + " has " + std::to_string(k.numbers.size()) +
                   " numbers; a key has at most 16";
        if (k.numbers.size() != channels)
            return "line " + std::to_string(k.line + 1) + " has " + std::to_string(k.numbers.size()) +
                   " numbers where the first key has " + std::to_string(channels);
    }
    return "";
}

std::string spline_text_value(double value)
{
    if (!std::isfinite(value))
        value = 0;
    char text[512];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string s = text;
    // The point stops the trimming, so zeros of the whole part stay: "100.000000" becomes "100."
    // and then "100", and "0.250000" becomes "0.25".
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    // A tiny negative such as -0.0000001 prints as "-0.000000" and is trimmed to "-0".
    if (s == "-0")
        s = "0";
    return s;
}
