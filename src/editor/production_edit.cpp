// The editor's edits of a production: a request planned against the files
// as they are, committed atomically (each script through a temporary file
// and a rename), and undone or redone as one step of the history.
#include "editor/production.h"

#include "formats/archive_search.h"
#include "formats/kvx_grammar.h"
#include "formats/spline_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <zzip/lib.h>

namespace fs = std::filesystem;

namespace {

// Written beside the script under a hidden name, then renamed over it: a
// reader sees the old bytes or the new ones, never half of them.
bool write_atomic(const fs::path &path, const std::string &bytes, std::string *why)
{
    // The temporary lies in the script's own directory, so the rename stays within one file
    // system; across two it would fail instead of replacing the script. For "a/b.kvx" it is
    // "a/.b.kvx.tessera-edit".
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tessera-edit");
    {
        // Binary mode writes the bytes as they are given, line endings included. The block around
        // the stream closes it before the rename below, so the file is complete when it takes the
        // script's name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Buffered bytes may fail only when they reach the disk. The flush makes such an error
        // show in the stream's state, which the next line tests before the script is replaced.
        out.flush();
        if (!out) {
            *why = "cannot write '" + temporary.string() + "'";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        *why = "cannot replace '" + path.string() + "'";
        return false;
    }
    return true;
}

// A file's bytes as the editor holds them. The tempo file may be absent:
// then it is empty (and writing it empty takes it away).
std::string bytes_of(const editor_production &p, const std::string &path, bool *ok)
{
    std::error_code ec;
    if (path == TEMPO_FILE && !fs::exists(fs::path(p.root) / path, ec)) {
        *ok = true;
        return "";
    }
    return production_read_bytes(fs::path(p.root) / path, ok);
}

// Looks among the scripts first, then among the other files held, and checks on each request that
// the path still stays inside the data directory, since a link may have changed since loading. The
// pointer leads into one of the production's vectors: opening another file can grow that vector
// and leave the pointer dangling, so use it before the next file_open.
editor_script *find_script(editor_production &p, const std::string &script, std::string *why)
{
    for (auto *list : {&p.scripts, &p.files})
        for (editor_script &s : *list)
            if (s.path == script) {
            if (!production_contains(p, script)) {
                *why = "'" + script + "' leads out of the data directory";
                return nullptr;
            }
                return &s;
            }
    *why = "no script '" + script + "' in the production";
    return nullptr;
}

// The script as it is on disk now; a change made outside the editor wins,
// and the editor's edits of that script before it can no longer be undone.
bool refresh(editor_production &p, editor_history &h, editor_script &s, std::string *why)
{
    bool ok = false;
    const std::string bytes = bytes_of(p, s.path, &ok);
    if (!ok) {
        *why = "cannot read '" + s.path + "'";
        return false;
    }
    // Compared by content, not by time: a file saved again with the same bytes keeps its history.
    if (bytes == kvx_bytes(s.file))
        return true;
    s.file = kvx_parse(bytes);
    // A patch names lines by number and holds the text it removed, so it fits only the bytes it
    // was made for. An edit that touches several scripts is dropped whole, as undoing the rest of
    // it would leave half a request behind. Edits of other scripts stay.
    for (auto *list : {&h.done, &h.undone})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const editor_edit &e) {
                                       return std::any_of(e.patches.begin(), e.patches.end(),
                                                          [&](const auto &patch) { return patch.first == s.path; });
                                   }),
                    list->end());
    // An outside change is not a failure. The caller goes on with the new bytes, and
    // production_plan_step learns of dropped edits by comparing the size of the list before and
    // after.
    return true;
}

// std::to_chars without a format writes the shortest text that reads back as the same double,
// whatever the locale: 25.0 gives "25" and 0.1 gives "0.1". The result has no terminating zero, so
// the string is built from the end pointer.
std::string number_text(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A section text as the editor takes it: one header, first, and nothing
// that is not a line of text.
bool text_check(const std::string &text, std::string *why)
{
    if (text.size() > EDITOR_TEXT_MAX) {
        *why = "the text is " + std::to_string(text.size()) + " bytes; a section holds at most " +
               std::to_string(EDITOR_TEXT_MAX);
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        *why = "the text holds a zero byte";
        return false;
    }
    // Parsed with the same kvx functions as the scripts, so what counts as a header here also
    // counts as one there. Blank lines and comments may stand before the header; a variable there
    // is refused, because once inserted it would belong to the section above.
    const kvx_file lines = kvx_parse(text);
    int headers = 0, line = 0;
    for (const kvx_line &l : lines.lines) {
        line++;
        const kvx_line_kind kind = kvx_kind(l.text);
        if (kind == KVX_EMPTY || kind == KVX_COMMENT)
            continue;
        if (kind == KVX_HEADER) {
            if (++headers > 1) {
                *why = "line " + std::to_string(line) + ": a second section header; a text holds one section";
                return false;
            }
        } else if (headers == 0) {
            *why = "line " + std::to_string(line) + ": the text must start with its section's header, as [type]";
            return false;
        }
    }
    if (headers == 0) {
        *why = "the text has no section header ([type])";
        return false;
    }
    return true;
}

// The plain lookup, without a reason or a link check, for paths that find_script has already
// accepted or for comparing two productions. Null means that the production does not hold the
// path.
editor_script *script_in(editor_production &p, const std::string &path)
{
    for (auto *list : {&p.scripts, &p.files})
        for (editor_script &s : *list)
            if (s.path == path)
                return &s;
    return nullptr;
}

// A spline file or shader source, read for its first edit: inside the
// data directory, a file on disk (not one inside an archive), not a script.
bool file_open(editor_production &p, const std::string &path, const char *kind, std::string *why)
{
    const bool script = std::any_of(p.scripts.begin(), p.scripts.end(), [&](const editor_script &s) { return s.path == path; });
    // Anything with ".kvx" in its path is refused even when it is not among the loaded scripts, so
    // that a script cannot be edited as a plain file, past the section checks.
    if (path.empty() || script || path.find(".kvx") != std::string::npos || !production_contains(p, path)) {
        *why = "'" + path + "' is not a " + kind + " inside the data directory";
        return false;
    }
    // Already held from an earlier edit: production_plan refreshes it from disk afterwards, so
    // nothing is read here.
    if (script_in(p, path))
        return true;
    std::error_code ec;
    if (path == TEMPO_FILE && !fs::exists(fs::path(p.root) / path, ec)) {
        // Held as an empty file although there is none on disk. The first tempo edit then patches
        // it like any other, and undoing that edit leads back to empty bytes, for which
        // production_commit removes the file.
        p.files.push_back({path, kvx_parse("")});
        return true;
    }
    if (!fs::is_regular_file(fs::path(p.root) / path, ec)) {
        *why = "'" + path + "' is not a file on disk (inside an archive, or gone): it cannot be edited";
        return false;
    }
    bool ok = false;
    const std::string bytes = production_read_bytes(fs::path(p.root) / path, &ok);
    // The limit is sixteen section texts, 16 * 65536 = 1048576 bytes, the same that source_apply
    // sets for a source sent by the page.
    if (!ok || bytes.size() > EDITOR_TEXT_MAX * 16) {
        *why = "cannot read '" + path + "'";
        return false;
    }
    p.files.push_back({path, kvx_parse(bytes)});
    return true;
}

std::vector<std::string> texts_of(const kvx_file &file)
{
    std::vector<std::string> lines;
    for (const kvx_line &l : file.lines)
        lines.push_back(l.text);
    return lines;
}

// A key file's edits: values, then an added key, then removed keys; every
// number not named keeps its bytes.
bool keys_apply(editor_script &s, const editor_op &op, editor_edit *edit, std::string *why)
{
    // Works on the script in the planned copy of the production, so a return with false halfway
    // leaves the held file as it was. Each step applies its patch at once and the next step reads
    // the changed lines; the patches must therefore be undone in reverse order.
    std::vector<spline_text_key> keys = spline_text_keys(texts_of(s.file));
    const std::string problem = spline_text_problem(keys);
    if (!problem.empty()) {
        *why = "'" + s.path + "': " + problem + "; nothing was written";
        return false;
    }
    // The first key's count of numbers stands for the whole file: channels are checked against it,
    // and an added key must bring that many values.
    const int channels = (int)keys[0].numbers.size();
    auto keep = [&](kvx_patch patch) { edit->patches.emplace_back(s.path, std::move(patch)); };
    // Swaps one line for another with the same line ending. The line count stays the same, so line
    // numbers read earlier remain right, but the places of the numbers within the changed line do
    // not.
    auto replace_line = [&](int line, const std::string &text) {
        kvx_patch patch;
        patch.first = line;
        patch.removed = {s.file.lines[(size_t)line]};
        patch.added = {{text, s.file.lines[(size_t)line].end}};
        kvx_apply(s.file, patch);
        keep(patch);
    };
    // A key's line with new values in place of its numbers, right to left
    // so that the places before stay where they are.
    auto with_values = [&](const spline_text_key &k, const std::vector<std::pair<int, double>> &values) {
        std::string text = s.file.lines[(size_t)k.line].text;
        std::vector<std::pair<int, double>> sorted = values;
        // A new number may be longer than the old one. In "1 2 3", setting channel 0 to 10.5 first
        // would move channel 2 away from its recorded place 4; with channel 2 written first, place
        // 0 still holds for channel 0.
        std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (const auto &[channel, value] : sorted)
            text.replace(k.numbers[(size_t)channel].at, k.numbers[(size_t)channel].length, spline_text_value(value));
        return text;
    };
    // Values are gathered by key so that each line is rewritten once, from the places read at the
    // start. All of them are checked before the first line changes.
    std::vector<std::vector<std::pair<int, double>>> per_key(keys.size());
    for (const auto &[key, channel, value] : op.key_values) {
        if (key < 0 || key >= (int)keys.size() || channel < 0 || channel >= channels || !std::isfinite(value)) {
            *why = "'" + s.path + "' has no key " + std::to_string(key) + " channel " + std::to_string(channel);
            return false;
        }
        per_key[(size_t)key].emplace_back(channel, value);
    }
    for (size_t k = 0; k < keys.size(); k++)
        if (!per_key[k].empty())
            replace_line(keys[k].line, with_values(keys[k], per_key[k]));
    if (op.add_after >= 0) {
        if (op.add_after >= (int)keys.size() || (int)op.add_values.size() != channels) {
            *why = "a key is added after one of the keys, with a value for each of the " + std::to_string(channels) +
                   " channels";
            return false;
        }
        // Read again because the values written above may have shifted the numbers in the line
        // that serves as the pattern.
        keys = spline_text_keys(texts_of(s.file));
        const spline_text_key &k = keys[(size_t)op.add_after];
        std::vector<std::pair<int, double>> values;
        for (int c = 0; c < channels; c++)
            values.emplace_back(c, op.add_values[(size_t)c]);
        // Written like the key before it, with the file's line ending.
        kvx_patch patch;
        // The new key goes on the line after its model. Copying the model's line keeps its spacing
        // and anything else on it, with only the numbers replaced.
        patch.first = k.line + 1;
        std::string ending = s.file.lines[(size_t)k.line].end;
        // The model is the last line and has no line ending, so a line put after it would run into
        // it. The patch takes the model out and puts it back with an ending, followed by the new
        // key without one: the file still ends without a line break. The ending is borrowed from
        // the first line, or is "\n" when the model is the only line.
        if (ending.empty()) {
            ending = s.file.lines.size() > 1 ? s.file.lines[0].end : "\n";
            patch.first = k.line;
            patch.removed = {s.file.lines[(size_t)k.line]};
            patch.added = {{s.file.lines[(size_t)k.line].text, ending}, {with_values(k, values), ""}};
        } else {
            patch.added = {{with_values(k, values), ending}};
        }
        kvx_apply(s.file, patch);
        keep(patch);
    }
    std::vector<int> removing = op.remove_keys;
    // Sorting through reverse iterators puts the highest key first, so a removal moves only lines
    // below the keys still to go and the line numbers read once stay right. Repeated keys are then
    // dropped, or the second mention would remove a neighbouring line.
    std::sort(removing.rbegin(), removing.rend());
    removing.erase(std::unique(removing.begin(), removing.end()), removing.end());
    if (!removing.empty()) {
        // Key numbers here count the file with the added key in it: after adding behind key 1, key
        // 2 is the new one and the old key 2 has become key 3.
        keys = spline_text_keys(texts_of(s.file));
        // Counted after repeats are gone, so {1, 1} on a file of two keys removes one key and is
        // allowed, while {0, 1} is refused.
        if ((int)removing.size() >= (int)keys.size()) {
            *why = "a spline keeps at least one key";
            return false;
        }
        for (int k : removing) {
            if (k < 0 || k >= (int)keys.size()) {
                *why = "'" + s.path + "' has no key " + std::to_string(k);
                return false;
            }
            kvx_patch patch;
            patch.first = keys[(size_t)k].line;
            patch.removed = {s.file.lines[(size_t)patch.first]};
            kvx_apply(s.file, patch);
            keep(patch);
        }
    }
    return true;
}

// A shader source saved whole: the lines from the first that differs to
// the last that differs are replaced, every other line keeps its bytes,
// and new lines end as the file's lines end (the page sends "\n").
bool source_apply(editor_script &s, const editor_op &op, editor_edit *edit, std::string *why)
{
    if (op.text.size() > EDITOR_TEXT_MAX * 16 || op.text.find('\0') != std::string::npos) {
        *why = op.text.size() > EDITOR_TEXT_MAX * 16 ? "the source is larger than " + std::to_string(EDITOR_TEXT_MAX * 16) + " bytes"
                                                    : "the source holds a zero byte";
        return false;
    }
    // A reference to the lines being edited, so everything taken from it must be copied before
    // kvx_apply changes them; the patch holds its own copies.
    const std::vector<kvx_line> &old = s.file.lines;
    std::string ending = "\n";
    for (const kvx_line &l : old)
        if (!l.end.empty()) {
            ending = l.end;
            break;
        }
    std::vector<kvx_line> now = kvx_parse(op.text).lines;
    // Endings are compared only as present or absent. A file with "\r\n" thus matches the page's
    // "\n" line by line, and a save that changes one line does not rewrite the rest. A line break
    // added or lost at the very end still counts as a change.
    auto same = [](const kvx_line &a, const kvx_line &b) { return a.text == b.text && a.end.empty() == b.end.empty(); };
    size_t head = 0;
    while (head < old.size() && head < now.size() && same(old[head], now[head]))
        head++;
    size_t tail = 0;
    // The tail may not reach into the lines the head has taken. Going from the lines a, a to a, a,
    // a, the head takes 2 and leaves the tail 0 to compare, so the patch adds one line at 2
    // instead of counting a line twice.
    while (tail < old.size() - head && tail < now.size() - head &&
           same(old[old.size() - 1 - tail], now[now.size() - 1 - tail]))
        tail++;
    kvx_patch patch;
    patch.first = (int)head;
    patch.removed.assign(old.begin() + (long)head, old.end() - (long)tail);
    for (size_t i = head; i < now.size() - tail; i++)
        patch.added.push_back({now[i].text, now[i].end.empty() ? "" : ending});
    // A save without a difference succeeds and adds no patch.
    if (patch.removed.empty() && patch.added.empty())
        return true;
    kvx_apply(s.file, patch);
    edit->patches.emplace_back(s.path, std::move(patch));
    return true;
}

// The tempo and markers wanted, written over the file as it is: lines that
// keep their meaning keep their bytes. A file that does not read is not
// written over (its reason names the line).
bool tempo_apply(editor_script &s, const editor_op &op, editor_edit *edit, std::string *why)
{
    const std::string old = kvx_bytes(s.file);
    tempo_doc doc;
    // The parsed result is not used further; the parse only proves that the present file can be
    // read before tempo_rewrite works on its text.
    if (!tempo_parse(old, s.path, &doc, why)) {
        *why += "; mend the file (or take it away) first: nothing was written";
        return false;
    }
    if (!tempo_check(op.tempo_now, why))
        return false;
    // An operation used only to carry the text: source_apply reads nothing else from it, and
    // narrows the rewritten file down to the lines that differ.
    editor_op whole;
    whole.text = tempo_rewrite(old, op.tempo_now);
    return source_apply(s, whole, edit, why);
}

// The number after a spline line's file (how long its keys are spread
// over): replaced where the line has one, else written after the file.
bool duration_apply(editor_script &s, const editor_op &op, editor_edit *edit, std::string *why)
{
    // op_apply has checked the index against the section count before this lookup.
    const kvx_span span = kvx_sections(s.file)[(size_t)op.index];
    int seen = 0;
    for (int line = span.header + 1; line < span.end; line++) {
        const std::string &text = s.file.lines[(size_t)line].text;
        if (kvx_kind(text) != KVX_VARIABLE)
            continue;
        const kvx_words w = kvx_split(text);
        // The order of the tests matters: the counter moves only for a spline line that has a
        // value, so op.spline_line 1 means the second such line, whatever other variables stand
        // between them.
        if (kvx_classify(w.name) != KVX_VAR_SPLINE || w.value.empty() || seen++ != op.spline_line)
            continue;
        // The value's words: the file, then (maybe) the duration.
        const size_t value_at = (size_t)(w.value.data() - text.data());
        const size_t file_end = text.find_first_of(" \t", value_at);
        const size_t number_at = file_end == std::string::npos ? std::string::npos : text.find_first_not_of(" \t", file_end);
        std::string now;
        // A word beyond the value's end is not taken for a duration. Without one, the number goes
        // right behind the file name and the rest of the line follows unchanged: "cam.key" with 8
        // seconds becomes "cam.key 8".
        if (number_at == std::string::npos || number_at >= value_at + w.value.size()) {
            const size_t end = file_end == std::string::npos ? value_at + w.value.size() : file_end;
            now = text.substr(0, end) + " " + number_text(op.seconds) + text.substr(end);
        } else {
            size_t number_end = text.find_first_of(" \t", number_at);
            // The number ends at the next blank, but no later than the value itself, so that text
            // behind the value survives the replacement.
            if (number_end == std::string::npos || number_end > value_at + w.value.size())
                number_end = value_at + w.value.size();
            now = text.substr(0, number_at) + number_text(op.seconds) + text.substr(number_end);
        }
        kvx_patch patch;
        patch.first = line;
        patch.removed = {s.file.lines[(size_t)line]};
        patch.added = {{now, s.file.lines[(size_t)line].end}};
        kvx_apply(s.file, patch);
        edit->patches.emplace_back(s.path, std::move(patch));
        return true;
    }
    *why = "the section has no spline line " + std::to_string(op.spline_line + 1);
    return false;
}

// A section's times as the script's reader takes them: a start that is not
// negative, and an end after it (the reader checks the end's line against
// the start read before it). A file never holds times it would refuse: the
// engine would refuse the undo that brings them back.
bool times_check(const editor_script &s, int section, std::string *why)
{
    const std::string start_text = kvx_get(s.file, section, "start"), end_text = kvx_get(s.file, section, "end");
    // Narrowed to float before comparing, so times that differ only as doubles are refused: near
    // 100000 floats lie about 0.008 apart, and an end of 100000.001 after a start of 100000 gives
    // a length of 0.
    const float start = (float)production_number(start_text, 0), end = (float)production_number(end_text, 0);
    if (start < 0) {
        *why = "Invalid start: " + start_text;
        return false;
    }
    // A section without an end passes. The negated comparison also refuses a length that is not a
    // number, which "<= 0" would let through.
    if (!end_text.empty() && !(end - start > 0)) {
        *why = "Invalid duration: the end (" + end_text + ") is not after the start (" + (start_text.empty() ? "0" : start_text) + ")";
        return false;
    }
    return true;
}

// The sections at or after `index` are the only ones an op changes, so
// applying a request's ops from the highest index down keeps every index
// it names pointing where it pointed before the request.
int op_order(const editor_op &op) { return op.kind == editor_op::insert && op.index < 0 ? INT_MAX : op.index; }

// Carries out one operation on the planned copy and appends its patches to the edit in the order
// they were applied. The lookup needs no null check, because production_plan has found every named
// script in the production that was copied. On failure the copy may be half changed, and the plan
// as a whole is given up.
bool op_apply(editor_production &next, const editor_op &op, editor_edit *edit, std::string *why)
{
    editor_script *s = script_in(next, op.script);
    // These three kinds work on whole files, where a section index means nothing, so they leave
    // before the index check.
    if (op.kind == editor_op::keys)
        return keys_apply(*s, op, edit, why);
    if (op.kind == editor_op::source)
        return source_apply(*s, op, edit, why);
    if (op.kind == editor_op::tempo)
        return tempo_apply(*s, op, edit, why);
    const int count = (int)kvx_sections(s->file).size();
    const bool at_end = op.kind == editor_op::insert && op.index < 0;
    if (!at_end && (op.index < 0 || op.index >= count)) {
        *why = "'" + op.script + "' has no section " + std::to_string(op.index);
        return false;
    }
    auto keep = [&](kvx_patch patch) { edit->patches.emplace_back(op.script, std::move(patch)); };
    switch (op.kind) {
    case editor_op::set:
        for (const auto &[name, value] : op.values) {
            const bool whole = name == "layer" || name == "enabled";
            if (name != "start" && name != "end" && !whole) {
                *why = "'" + name + "' cannot be set here (start, end, layer, enabled)";
                return false;
            }
            if (!std::isfinite(value) || (whole && value != std::floor(value))) {
                *why = "'" + name + "' needs " + (whole ? "a whole number" : "a number");
                return false;
            }
            keep(kvx_set(s->file, op.index, name, number_text(value)));
        }
        // Checked once all values are in place, so a section can move past its old end: going from
        // 10..20 to 30..40 passes through 30..20, which a check after each value would refuse.
        if (std::any_of(op.values.begin(), op.values.end(), [](const auto &v) { return v.first == "start" || v.first == "end"; }))
            return times_check(*s, op.index, why);
        return true;
    case editor_op::replace:
        if (!text_check(op.text, why))
            return false;
        keep(kvx_replace(s->file, op.index, op.text));
        return true;
    case editor_op::insert:
        if (!text_check(op.text, why))
            return false;
        keep(kvx_insert(s->file, op.text, op.index));
        return true;
    case editor_op::remove:
        keep(kvx_delete(s->file, op.index));
        return true;
    case editor_op::duplicate: {
        // The copy follows its original in time, on its layer, with an id
        // of its own so that the engine can tell them apart.
        kvx_file copy = kvx_parse(kvx_section_text(s->file, op.index));
        const std::string id = kvx_get(copy, 0, "id");
        // The type is what stands between the brackets: in "[logo]" the closing one is at 5, so 4
        // characters from place 1 give "logo". It serves as the base of the new id when the
        // original has none.
        const std::string type = copy.lines[0].text.substr(1, copy.lines[0].text.find(']') - 1);
        const double start = production_number(kvx_get(copy, 0, "start"), 0), end = production_number(kvx_get(copy, 0, "end"), 0);
        // Ids are looked up in the planned copy, which holds the sections this request has already
        // added, so two duplicates in one request get different ids.
        kvx_set(copy, 0, "id", production_fresh_id(next, id.empty() ? type : id));
        // A section from 10 to 14 gets a copy from 14 to 18.
        kvx_set(copy, 0, "start", number_text(end));
        kvx_set(copy, 0, "end", number_text(end + (end - start)));
        keep(kvx_insert(s->file, kvx_bytes(copy), op.index));
        return true;
    }
    case editor_op::duration:
        return duration_apply(*s, op, edit, why);
    case editor_op::keys:
    case editor_op::source:
    case editor_op::tempo:
        break;   // files, not scripts: above
    }
    return false;
}

// Each script once, in the order the patches first name it, so that a script with many patches is
// refreshed and written a single time.
std::vector<std::string> scripts_of(const editor_edit &e)
{
    std::vector<std::string> out;
    for (const auto &[script, patch] : e.patches)
        if (std::find(out.begin(), out.end(), script) == out.end())
            out.push_back(script);
    return out;
}

} // namespace

std::string production_fresh_id(const editor_production &p, const std::string &base)
{
    std::string stem = base;
    // "logo_2" goes on as "logo_3", not "logo_2_2".
    const size_t cut = stem.find_last_of('_');
    // Cuts only when digits alone follow the last underscore: "logo_2" becomes "logo", while
    // "logo_b2" and "logo_" stay whole.
    if (cut != std::string::npos && cut + 1 < stem.size() &&
        stem.find_first_not_of("0123456789", cut + 1) == std::string::npos)
        stem.erase(cut);
    std::vector<std::string> taken;
    for (const editor_section &s : production_sections(p))
        taken.push_back(s.id);
    if (std::find(taken.begin(), taken.end(), stem) == taken.end())
        return stem;
    // Takes the lowest free number from 2 up. With "logo" and "logo_2" taken the result is
    // "logo_3"; with "logo" and "logo_3" taken it is "logo_2". The loop ends because the ids taken
    // are finite.
    for (int n = 2;; n++) {
        const std::string id = stem + "_" + std::to_string(n);
        if (std::find(taken.begin(), taken.end(), id) == taken.end())
            return id;
    }
}

bool production_plan(editor_production &p, editor_history &h, const std::vector<editor_op> &ops,
                     editor_production *next, editor_edit *edit, std::string *why)
{
    if (ops.empty()) {
        *why = "the request changes nothing";
        return false;
    }
    // Every script is found and read again before any operation runs, so all of them start from
    // the bytes on disk. This changes the production and the history even when the plan later
    // fails: files stay opened, and edits of scripts changed outside are gone.
    for (const editor_op &op : ops) {
        const bool file = op.kind == editor_op::keys || op.kind == editor_op::source || op.kind == editor_op::tempo;
        const char *what = op.kind == editor_op::keys ? "key file" : op.kind == editor_op::tempo ? "tempo file" : "shader source";
        if (file && !file_open(p, op.script, what, why))
            return false;
        // The lookup below also covers the other files held, so a section operation that names a
        // shader or key file has to be turned away here.
        if (!file && std::any_of(p.files.begin(), p.files.end(),
                                                      [&](const editor_script &f) { return f.path == op.script; })) {
            *why = "'" + op.script + "' is not a script";
            return false;
        }
        editor_script *s = find_script(p, op.script, why);
        if (!s || !refresh(p, h, *s, why))
            return false;
    }
    std::vector<editor_op> ordered = ops;
    // Groups the operations by script and runs each script from its highest index down: with a
    // removal of section 2 and a replacement of section 5, section 5 goes first while it is still
    // number 5. The stable sort keeps the request's order among operations that compare equal.
    std::stable_sort(ordered.begin(), ordered.end(), [](const editor_op &a, const editor_op &b) {
        if (a.script != b.script)
            return a.script < b.script;
        if (op_order(a) != op_order(b))
            return op_order(a) > op_order(b);
        // A section's own changes before its removal.
        return a.kind != editor_op::remove && b.kind == editor_op::remove;
    });
    *next = p;
    *edit = {};
    for (const editor_op &op : ordered)
        if (!op_apply(*next, op, edit, why))
            return false;
    return true;
}

bool production_plan_step(editor_production &p, editor_history &h, bool undo, editor_production *next,
                          editor_edit *edit, std::string *why)
{
    // A reference to the live list, not a copy: refresh may erase edits from it below, and the
    // change in its size tells so. The newest edit is copied out before that can happen.
    const std::vector<editor_edit> &from = undo ? h.done : h.undone;
    if (from.empty()) {
        *why = undo ? "nothing to undo" : "nothing to redo";
        return false;
    }
    *edit = from.back();
    const size_t before = from.size();
    // Refreshing comes before any patch is applied. Patches hold line numbers, and on a file
    // changed elsewhere they would hit the wrong lines.
    for (const std::string &script : scripts_of(*edit)) {
        editor_script *s = find_script(p, script, why);
        if (!s || !refresh(p, h, *s, why))
            return false;
    }
    if (from.size() != before) {
        *why = "a script was changed outside the editor; the edits before cannot be " +
               std::string(undo ? "undone" : "done again");
        return false;
    }
    *next = p;
    // Each patch counts lines as the patches before it left them, so undo applies the inverses
    // from last to first and redo applies the patches from first to last. The edit itself stays in
    // its forward form, ready to move between the two lists and serve either way.
    if (undo)
        for (auto patch = edit->patches.rbegin(); patch != edit->patches.rend(); ++patch)
            kvx_apply(script_in(*next, patch->first)->file, kvx_inverse(patch->second));
    else
        for (const auto &[script, patch] : edit->patches)
            kvx_apply(script_in(*next, script)->file, patch);
    return true;
}

bool production_commit(editor_production &p, editor_history &h, editor_production &&next, const editor_edit &edit,
                       editor_commit kind, std::string *why)
{
    // Every script that changed, or none: a write that fails puts back the
    // ones written before it.
    std::vector<std::pair<fs::path, std::string>> written;
    // Only scripts named by the edit's patches are compared and written, so a change made to the
    // next production without a patch would not reach the disk.
    for (const std::string &script : scripts_of(edit)) {
        const editor_script *old = script_in(p, script), *now = script_in(next, script);
        const std::string bytes = kvx_bytes(now->file), was = kvx_bytes(old->file);
        if (bytes == was)
            continue;
        const fs::path path = fs::path(p.root) / script;
        if (script == TEMPO_FILE && bytes.empty()) {
            // No tempo and no markers: no file (as before the first).
            std::error_code ec;
            fs::remove(path, ec);
            // When the removal fails, control falls through and the file is written empty instead.
            // A removed file is noted with its old bytes like a written one, so a later failure
            // can bring it back.
            if (!ec) {
                written.emplace_back(path, was);
                continue;
            }
        }
        if (!write_atomic(path, bytes, why)) {
            // The reason for the failed write is what the caller should see, so errors while
            // putting files back go into a string that is thrown away. Production and history have
            // not been touched yet.
            std::string ignored;
            for (const auto &[done, previous] : written)
                write_atomic(done, previous, &ignored);
            return false;
        }
        written.emplace_back(path, was);
    }
    // Memory follows the disk: the production and the history change only once every write has
    // succeeded.
    p = std::move(next);
    switch (kind) {
    case editor_commit::edit:
        h.done.push_back(edit);
        h.undone.clear();
        break;
    case editor_commit::merge:
        // The new patches go behind those of the newest edit, in the order they were applied, so
        // one undo walks back through the whole gesture. With an empty history the first part of a
        // gesture becomes an edit of its own.
        if (h.done.empty())
            h.done.push_back(edit);
        else
            h.done.back().patches.insert(h.done.back().patches.end(), edit.patches.begin(), edit.patches.end());
        h.undone.clear();
        break;
    case editor_commit::undo:
        // The edit passed in must be a copy and not a reference to the last entry, since that
        // entry is destroyed here before the edit is pushed onto the other list.
        h.done.pop_back();
        h.undone.push_back(edit);
        break;
    case editor_commit::redo:
        h.undone.pop_back();
        h.done.push_back(edit);
        break;
    }
    return true;
}

bool production_set(editor_production &p, editor_history &h, const std::string &script, int index,
                    const std::vector<std::pair<std::string, double>> &values, std::string *why)
{
    // The operation's kind is left at its default, set. The commit runs only when the plan has
    // succeeded, so a refused value writes nothing.
    editor_op op;
    op.script = script;
    op.index = index;
    op.values = values;
    editor_production next;
    editor_edit edit;
    return production_plan(p, h, {op}, &next, &edit, why) &&
           production_commit(p, h, std::move(next), edit, editor_commit::edit, why);
}

// Undo and redo differ only in the direction of the plan and in the list the edit moves to. The
// plan's own copy of the edit is what the commit receives.
static bool step(editor_production &p, editor_history &h, bool undo, std::string *why)
{
    editor_production next;
    editor_edit edit;
    return production_plan_step(p, h, undo, &next, &edit, why) &&
           production_commit(p, h, std::move(next), edit, undo ? editor_commit::undo : editor_commit::redo, why);
}

bool production_undo(editor_production &p, editor_history &h, std::string *why) { return step(p, h, true, why); }
bool production_redo(editor_production &p, editor_history &h, std::string *why) { return step(p, h, false, why); }

bool production_reload(editor_production &p, editor_history &h, std::string *why, std::vector<std::string> *changed)
{
    // Loaded beside the held production, so a directory that cannot be read leaves production and
    // history as they were.
    editor_production fresh;
    if (!production_load(p.root, &fresh, why))
        return false;
    // Drops every edit, done or undone, that touches the script, as refresh does for a single one,
    // and reports the path to a caller that asked for it.
    auto forget = [&](const std::string &script) {
        for (auto *list : {&h.done, &h.undone})
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&](const editor_edit &e) {
                                           const auto names = scripts_of(e);
                                           return std::find(names.begin(), names.end(), script) != names.end();
                                       }),
                        list->end());
        if (changed)
            changed->push_back(script);
    };
    for (const editor_script &old : p.scripts) {
        // A script that is gone counts as changed, just like one whose bytes differ; the loop
        // after this one reports the scripts that are new.
        const editor_script *now = script_in(fresh, old.path);
        if (!now || kvx_bytes(now->file) != kvx_bytes(old.file))
            forget(old.path);
    }
    for (const editor_script &now : fresh.scripts)
        if (!script_in(p, now.path))
            forget(now.path);
    // The key files the editor holds, as they are now.
    for (const editor_script &old : p.files) {
        bool ok = false;
        // Read through bytes_of, so a missing tempo file counts as empty and stays held. Any other
        // file that cannot be read loses its edits and is not carried over; a later edit has to
        // open it again.
        const std::string bytes = bytes_of(p, old.path, &ok);
        if (!ok || bytes != kvx_bytes(old.file))
            forget(old.path);
        if (!ok)
            continue;
        if (editor_script *held = script_in(fresh, old.path))
            held->file = kvx_parse(bytes);
        else
            fresh.files.push_back({old.path, kvx_parse(bytes)});
    }
    // Replaced only at the end, because the loops above still compare against the old scripts and
    // files.
    p = std::move(fresh);
    return true;
}

