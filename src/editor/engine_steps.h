// From one reading of the production to another, the slave protocol's
// steps, section by section (addressed by id): "new" for a section that
// appeared, "delete" for one that went, "update" with the new text for one
// whose text changed otherwise than in its times, layer or switch, and
// setStartTime, setEndTime, setLayer or toggle when only those changed.
#pragma once

#include "editor/production.h"

#include <string>
#include <vector>

struct engine_step {
    std::string operation;
    std::vector<std::string> args, undo_operation_args;
    std::string undo_operation;   // what takes a text step back ("" for the others)
    std::string what;             // for messages: "background 'logo'"
};

struct engine_plan {
    std::vector<engine_step> texts;   // new and update: sent first, taken back when one is refused
    std::vector<engine_step> rest;    // times, layers, switches and deletions
    std::string note;                 // a changed section without an id, which cannot be reached
};

engine_plan engine_steps(const std::vector<editor_section> &before, const std::vector<editor_section> &after);

// The engine's answer to "costs": the shown frames since the last question
// (timeline second, milliseconds) and the costliest sections over them (id,
// median milliseconds). False when the text is not such an answer.
struct engine_costs_reading {
    std::vector<std::pair<double, double>> frames;
    std::vector<std::pair<std::string, double>> sections;
};
bool engine_costs_parse(const std::string &message, engine_costs_reading *out);
