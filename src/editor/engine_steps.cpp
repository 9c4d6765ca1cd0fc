// The protocol steps that bring the engine from one reading of the
// production to another: pure, so that every case can be tested without an
// engine.
#include "editor/engine_steps.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Whether a value starts with a number, as the script reader reads one.
bool leads_with_number(const std::string &value)
{
    // strtod skips leading spaces and ignores what follows the number, so " 12s" passes; it leaves
    // end at text when nothing converts, which makes "" and "abc" fail.
    const char *text = value.c_str();
    char *end = nullptr;
    std::strtod(text, &end);
    return end != text;
}

// A section's text without its timing lines, to tell a move from an edit.
std::string untimed(const std::string &text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // find gives npos for a last line without a newline; min turns that into the text's size,
        // so the line is still read and the step past it ends the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        const size_t a = line.find_first_not_of(" \t");
        const size_t b = a == std::string::npos ? a : line.find_first_of(" \t", a);
        std::string name = a == std::string::npos ? "" : line.substr(a, b == std::string::npos ? b : b - a);
        for (char &c : name)
            c = (char)std::tolower((unsigned char)c);
        // A time, layer or switch that is no number stays: the text then
        // goes to the engine whole, which refuses it with its own words.
        const bool timing = name == "start" || name == "end" || name == "layer" || name == "enabled";
        // "start 5" is dropped, while "start abc" and a bare "start" stay and so count as a change
        // of text. Each kept line gets its own "\n", so a missing final newline makes no
        // difference between two texts.
        if (!timing || !leads_with_number(b == std::string::npos ? "" : line.substr(b)))
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

std::string seconds_text(double v)
{
    // Nine significant digits without trailing zeros: 12.5 gives "12.5" and one third gives
    // "0.333333333".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

} // namespace

engine_plan engine_steps(const std::vector<editor_section> &before, const std::vector<editor_section> &after)
{
    // By id; the engine acts on the newest section of an id, which is the
    // one read last.
    auto by_id = [](const std::vector<editor_section> &list) {
        // These are pointers into the caller's vectors, so both lists must stay unchanged while
        // the plan is made.
        std::vector<const editor_section *> out;
        for (const editor_section &s : list) {
            if (s.id.empty())
                continue;
            // A later section with the same id takes the earlier one's place in the list, so the
            // order stays that of first appearance.
            auto same = std::find_if(out.begin(), out.end(), [&](const editor_section *o) { return o->id == s.id; });
            if (same != out.end())
                *same = &s;
            else
                out.push_back(&s);
        }
        return out;
    };
    const auto old_ones = by_id(before), new_ones = by_id(after);
    auto find = [](const std::vector<const editor_section *> &list, const std::string &id) -> const editor_section * {
        for (const editor_section *s : list)
            if (s->id == id)
                return s;
        return nullptr;
    };

    engine_plan plan;
    std::vector<engine_step> &texts = plan.texts, &rest = plan.rest;
    for (const editor_section *a : new_ones) {
        const editor_section *b = find(old_ones, a->id);
        const std::string what = a->type + " '" + a->id + "'";
        if (!b) {
            // The undo needs only the id, since before this step the engine had no such section.
            texts.push_back({"new", {a->text}, {a->id}, "delete", what});
        } else if (b->text == a->text) {
            continue;
        } else if (untimed(b->text) != untimed(a->text) || b->type != a->type) {
            // The whole new text goes out, so times changed in the same edit travel with it and
            // need no steps of their own. The undo is the same operation with the old text.
            texts.push_back({"update", {a->id, a->text}, {a->id, b->text}, "update", what});
        } else {
            // Here the texts differ only in timing lines. The parsed values are compared, not the
            // spelling, so "start 1" turned into "start 1.0" yields no step.
            if (b->start != a->start)
                rest.push_back({"setStartTime", {seconds_text(a->start), a->id}, {}, "", what});
            if (b->end != a->end)
                rest.push_back({"setEndTime", {seconds_text(a->end), a->id}, {}, "", what});
            if (b->layer != a->layer)
                rest.push_back({"setLayer", {std::to_string(a->layer), a->id}, {}, "", what});
            // The step carries the id but no wanted state, so it may be added only when the two
            // readings disagree.
            if (b->enabled != a->enabled)
                rest.push_back({"toggle", {a->id}, {}, "", what});
        }
    }
    // A changed id shows up as two sections: renaming 'a' to 'b' puts a "new" for 'b' in texts and
    // a "delete" for 'a' in rest.
    for (const editor_section *b : old_ones)
        if (!find(new_ones, b->id))
            rest.push_back({"delete", {b->id}, {}, "", b->type + " '" + b->id + "'"});

    // Sections without an id cannot be reached; say so when one changed.
    for (const editor_section &a : after)
        if (a.id.empty()) {
            // With no id to match by, a section counts as unchanged when the same script held the
            // same text before, wherever it stood.
            const bool same = std::any_of(before.begin(), before.end(), [&](const editor_section &b) {
                return b.id.empty() && b.script == a.script && b.text == a.text;
            });
            if (!same) {
                plan.note = "a " + a.type + " section of " + a.script +
                        " has no id, so the engine cannot be told of it: give it an id";
                break;
            }
        }

    return plan;
}

namespace {

bool number_take(const std::string &text, double *out)
{
    // An empty text must be refused here, because strtod would leave end on the terminating zero
    // and the test below would take it for a number.
    if (text.empty() || text.size() > 40)
        return false;
    char *end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "12ms" fails; isfinite turns away "inf" and "nan", which
    // strtod accepts.
    return end && *end == '\0' && std::isfinite(*out);
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    // An empty list has no parts rather than one empty part, so a message without frames or
    // sections still parses. An empty part elsewhere, as in "a,,b", is kept and makes the parser
    // refuse the message.
    if (text.empty())
        return parts;
    size_t at = 0;
    for (;;) {
        const size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return parts;
        at = next + 1;
    }
}

// "%XX" back to its byte; false for a broken escape.
bool unescape(const std::string &text, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Both digits are checked before stoi sees them, since it throws on text that is no
        // number. "%4" at the end fails on length.
        if (i + 2 >= text.size() || !std::isxdigit((unsigned char)text[i + 1]) || !std::isxdigit((unsigned char)text[i + 2]))
            return false;
        *out += (char)std::stoi(text.substr(i + 1, 2), nullptr, 16);
        i += 2;
    }
    return true;
}

} // namespace

bool engine_costs_parse(const std::string &message, engine_costs_reading *out)
{
    *out = {};
    const size_t semicolon = message.find(';');
    // The lengths 7 and 10 are those of "frames=" and ";sections=". In
    // "frames=1.5:16;sections=logo=2" the semicolon is at 13, so the frames are the 6 characters
    // from 7 and the sections start at 23.
    if (message.rfind("frames=", 0) != 0 || semicolon == std::string::npos ||
        message.compare(semicolon, 10, ";sections=") != 0)
        return false;
    for (const std::string &pair : split(message.substr(7, semicolon - 7), ',')) {
        const size_t colon = pair.find(':');
        double time = 0, ms = 0;
        if (colon == std::string::npos || !number_take(pair.substr(0, colon), &time) ||
            !number_take(pair.substr(colon + 1), &ms) || ms < 0)
            return false;
        // Pairs are stored as they are read, so the result counts only when the function returns
        // true.
        out->frames.emplace_back(time, ms);
    }
    for (const std::string &pair : split(message.substr(semicolon + 10), ',')) {
        // The last '=' parts id from time, so "a=b=3" is id "a=b" with 3. Unescaping comes after
        // the split at commas, which lets "a%2Cb" stand for an id with a comma in it.
        const size_t equals = pair.rfind('=');
        std::string id;
        double ms = 0;
        if (equals == std::string::npos || equals == 0 || !unescape(pair.substr(0, equals), &id) ||
            !number_take(pair.substr(equals + 1), &ms) || ms < 0)
            return false;
        out->sections.emplace_back(id, ms);
    }
    return true;
}
