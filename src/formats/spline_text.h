// The text of a spline key file as the engine reads it, for tools that edit
// one in place: which lines are keys (every line but comments, starting with
// ';', and empty ones) and where each number of a key stands in its line
// (runs of digits, '.' and '-', between spaces, tabs, commas and '{').
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int SPLINE_TEXT_CHANNELS_MAX = 16;

struct spline_text_number {
    size_t at = 0, length = 0;   // within the line
    float value = 0;             // as the engine reads it
};

struct spline_text_key {
    int line = 0;                // index among the file's lines, from 0
    std::vector<spline_text_number> numbers;
};

// The keys of a file given as its lines (without their endings).
std::vector<spline_text_key> spline_text_keys(const std::vector<std::string> &lines);
// What is wrong with the keys for the engine ("" when nothing): no keys, a
// key without numbers, more than 16 numbers, or keys of unequal counts.
std::string spline_text_problem(const std::vector<spline_text_key> &keys);
// A value as a run the engine reads back: plain decimals, at most six after
// the point, no exponent ("0.25", "-3").
std::string spline_text_value(double value);
