// The tempo file: one setting or marker a line, "#" or ";" starts a comment
// line. Read strictly (a line that is not understood names its number) and
// written back line by line, so that a person's comments and layout stay.
#include "formats/tempo_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A line and the ending that followed it: "\n", "\r\n", "\r", or empty for a last line that has
// none.
struct text_line {
    std::string text, end;
};

// Joining every text and end again gives the same bytes, which is how tempo_rewrite leaves
// untouched lines as they were. "a\r\nb" gives {"a", "\r\n"} and {"b", ""}; an ending at the very
// end of the text starts no further line, and an empty text has no lines.
std::vector<text_line> split(const std::string &bytes)
{
    std::vector<text_line> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t eol = bytes.find_first_of("\r\n", at);
        if (eol == std::string::npos) {
            out.push_back({bytes.substr(at), ""});
            break;
        }
        // "\r\n" is tested as a pair, or it would count as two lines and put the reported line
        // numbers out. At the last byte compare sees one character and the width is 1.
        const size_t width = bytes.compare(eol, 2, "\r\n") == 0 ? 2 : 1;
        out.push_back({bytes.substr(at, eol - at), bytes.substr(eol, width)});
        at = eol + width;
    }
    return out;
}

// Cuts spaces and tabs only. When the first search finds nothing, b is npos too, so that case is
// answered before the subtraction.
std::string trimmed(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The line's first word and the rest after the spaces that follow it.
void first_word(const std::string &line, std::string *word, std::string *rest)
{
    const std::string t = trimmed(line);
    const size_t cut = t.find_first_of(" \t");
    *word = t.substr(0, cut);
    *rest = cut == std::string::npos ? "" : trimmed(t.substr(cut));
}

std::vector<std::string> words_of(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    // After the last word `at` becomes npos, and searching from there finds nothing, which ends
    // the loop.
    while ((at = s.find_first_not_of(" \t", at)) != std::string::npos) {
        const size_t end = s.find_first_of(" \t", at);
        out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return out;
}

// The whole word must be a finite number: "126x", "inf" and "nan" are refused. On failure *out
// keeps what it held.
bool number_of(const std::string &word, double *out)
{
    if (word.empty())
        return false;
    const char *begin = word.c_str();
    char *end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end != begin + word.size() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// The test is on the value and not the spelling, so "4.0" passes as 4 while "4.5" fails. The limit
// of a million either way keeps the cast to int in range.
bool whole_of(const std::string &word, int *out)
{
    double v;
    if (!number_of(word, &v) || v != std::floor(v) || std::fabs(v) > 1e6)
        return false;
    *out = (int)v;
    return true;
}

// to_chars without a precision writes the shortest text that reads back as the same double, so
// 0.476 stays "0.476". A value written here therefore compares equal when the file is read and
// rewritten later.
std::string number_text(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// NaN fails the first comparison, so it needs no test of its own.
bool bpm_ok(double bpm) { return bpm > 0 && bpm <= TEMPO_BPM_MAX; }
bool beats_ok(int beats) { return beats >= 1 && beats <= TEMPO_BEATS_MAX; }

// Returns the reason a name can't be stored, or "" when it can. A line break would split the
// marker's line, and spaces at the ends would be lost to trimming on the next read; spaces inside
// a name are fine.
std::string name_problem(const std::string &name)
{
    if (name.empty())
        return "a marker needs a name after its time";
    if (name.size() > TEMPO_NAME_MAX)
        return "a marker's name holds at most " + std::to_string(TEMPO_NAME_MAX) + " bytes";
    // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 names, are not
    // negative and mistaken for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return "a marker's name holds a control character";
    if (name != trimmed(name))
        return "a marker's name starts or ends with a space";
    return "";
}

// tempo_rewrite recognises this line by its exact text when it decides whether anything of a
// person's is left. If the wording changes, files that carry the old wording count as having a
// comment of their own.
const std::string header = "# The production's tempo and markers (tessera-edit's grid; see the README).";

enum class kind_t { other, bpm, first_beat, beats_per_bar, change, marker };

// The first word must match exactly, case included; "bpm126" or "BPM" is `other`. Comments and
// blank lines come out as `other` too, so a caller that must tell them from unknown words has to
// test for them first.
kind_t kind_of(const std::string &line)
{
    std::string word, rest;
    first_word(line, &word, &rest);
    if (word == "bpm")
        return kind_t::bpm;
    if (word == "first_beat")
        return kind_t::first_beat;
    if (word == "beats_per_bar")
        return kind_t::beats_per_bar;
    if (word == "change")
        return kind_t::change;
    if (word == "marker")
        return kind_t::marker;
    return kind_t::other;
}

// The beats are written only where they differ from the bar before: bar 17 at 140 with 3 beats
// gives "change 17 140 3" after 4 beats a bar, and "change 17 140" after 3.
std::string change_line(const tempo_change &c, int beats_before)
{
    std::string s = "change " + std::to_string(c.bar) + " " + number_text(c.bpm);
    if (c.beats_per_bar != beats_before)
        s += " " + std::to_string(c.beats_per_bar);
    return s;
}

} // namespace

// Stops at the first problem and puts it in *why, which is left alone on success. Without
// has_tempo the BPM, first beat and beats are not looked at, but changes are refused, since the
// reader would reject them without a bpm line.
bool tempo_check(const tempo_doc &doc, std::string *why)
{
    if (doc.has_tempo) {
        if (!bpm_ok(doc.bpm)) {
            *why = "the BPM must be above 0 and at most " + number_text(TEMPO_BPM_MAX) + ", not " + number_text(doc.bpm);
            return false;
        }
        // Written as a negation so that NaN, which fails every comparison, is caught; infinity
        // needs the second test.
        if (!(doc.first_beat >= 0) || !std::isfinite(doc.first_beat)) {
            *why = "the first beat must be a time of 0 seconds or later, not " + number_text(doc.first_beat);
            return false;
        }
        if (!beats_ok(doc.beats_per_bar)) {
            *why = "a bar holds 1 to " + std::to_string(TEMPO_BEATS_MAX) + " beats, not " + std::to_string(doc.beats_per_bar);
            return false;
        }
        // Starting at 1 makes the first change come at bar 2 or later, and each one then has to
        // lie beyond the one before it.
        int last = 1;
        for (const tempo_change &c : doc.changes) {
            if (c.bar <= last) {
                *why = "a change at bar " + std::to_string(c.bar) + " must come after bar " + std::to_string(last);
                return false;
            }
            if (!bpm_ok(c.bpm) || !beats_ok(c.beats_per_bar)) {
                *why = "the change at bar " + std::to_string(c.bar) + " needs a BPM above 0 and 1 to " +
                       std::to_string(TEMPO_BEATS_MAX) + " beats a bar";
                return false;
            }
            last = c.bar;
        }
    } else if (!doc.changes.empty()) {
        *why = "tempo changes need a BPM";
        return false;
    }
    for (size_t i = 0; i < doc.markers.size(); i++) {
        const tempo_marker &m = doc.markers[i];
        const std::string problem = name_problem(m.name);
        if (!problem.empty()) {
            *why = problem;
            return false;
        }
        if (!(m.time >= 0) || !std::isfinite(m.time)) {
            *why = "the marker '" + m.name + "' needs a time of 0 seconds or later";
            return false;
        }
        // Names must be unique because the reader refuses a repeated one, and tempo_rewrite
        // matches markers to their old lines by name. Two markers may share a time.
        for (size_t j = 0; j < i; j++)
            if (doc.markers[j].name == m.name) {
                *why = "two markers are named '" + m.name + "'";
                return false;
            }
    }
    return true;
}

// Settings may stand in any order, so whatever depends on another line is settled after the loop:
// whether there is a bpm line at all, and the beats a change takes over.
bool tempo_parse(const std::string &text, const std::string &file, tempo_doc *out, std::string *why)
{
    *out = {};
    // Filled apart from *out and copied over only at the end, so that a failure halfway leaves
    // *out empty.
    tempo_doc doc;
    int number = 0;
    bool seen_first = false, seen_beats = false;
    // Reads `number` by reference, so it reports the line the loop is on; it returns false so that
    // callers can return its result directly.
    auto fail = [&](const std::string &what) {
        *why = file + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    if (text.size() > TEMPO_FILE_MAX) {
        number = 1;
        return fail("the file is larger than " + std::to_string(TEMPO_FILE_MAX) + " bytes");
    }
    for (const text_line &l : split(text)) {
        number++;
        const std::string line = trimmed(l.text);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.find('\0') != std::string::npos)
            return fail("a zero byte");
        std::string word, rest;
        first_word(line, &word, &rest);
        const std::vector<std::string> args = words_of(rest);
        switch (kind_of(line)) {
        case kind_t::bpm:
            if (doc.has_tempo)
                return fail("a second bpm line");
            if (args.size() != 1 || !number_of(args[0], &doc.bpm) || !bpm_ok(doc.bpm))
                return fail("the BPM must be a number above 0 and at most " + number_text(TEMPO_BPM_MAX) + ", not '" + rest + "'");
            doc.has_tempo = true;
            break;
        case kind_t::first_beat:
            if (seen_first)
                return fail("a second first_beat line");
            // The value goes straight into doc before its range is checked; that does no harm, as
            // a failure discards doc.
            if (args.size() != 1 || !number_of(args[0], &doc.first_beat) || doc.first_beat < 0)
                return fail("the first beat must be a time in seconds, 0 or later, not '" + rest + "'");
            seen_first = true;
            break;
        case kind_t::beats_per_bar:
            if (seen_beats)
                return fail("a second beats_per_bar line");
            if (args.size() != 1 || !whole_of(args[0], &doc.beats_per_bar) || !beats_ok(doc.beats_per_bar))
                return fail("beats_per_bar must be a whole number from 1 to " + std::to_string(TEMPO_BEATS_MAX) + ", not '" + rest + "'");
            seen_beats = true;
            break;
        case kind_t::change: {
            tempo_change c;
            if (args.size() < 2 || args.size() > 3 || !whole_of(args[0], &c.bar) || !number_of(args[1], &c.bpm))
                return fail("a change is 'change BAR BPM' or 'change BAR BPM BEATS_PER_BAR', not '" + line + "'");
            if (c.bar < 2)
                return fail("a change must come after bar 1 (bar 1 starts at the first beat), not at bar " + args[0]);
            if (!doc.changes.empty() && c.bar <= doc.changes.back().bar)
                return fail("the change at bar " + args[0] + " must come after the one at bar " +
                            std::to_string(doc.changes.back().bar));
            if (!bpm_ok(c.bpm))
                return fail("the BPM must be a number above 0 and at most " + number_text(TEMPO_BPM_MAX) + ", not '" + args[1] + "'");
            c.beats_per_bar = -1;   // the bar before's, once that is known
            if (args.size() == 3 && (!whole_of(args[2], &c.beats_per_bar) || !beats_ok(c.beats_per_bar)))
                return fail("beats_per_bar must be a whole number from 1 to " + std::to_string(TEMPO_BEATS_MAX) + ", not '" + args[2] + "'");
            doc.changes.push_back(c);
            break;
        }
        case kind_t::marker: {
            tempo_marker m;
            // The name is cut from `rest` and not taken from `args`, because it may hold spaces:
            // "marker 12.5 big drop" is cut at 4 into "12.5" and "big drop", with the spacing
            // inside the name kept.
            const size_t cut = rest.find_first_of(" \t");
            if (!number_of(rest.substr(0, cut), &m.time) || m.time < 0)
                return fail("a marker is 'marker SECONDS NAME' with a time of 0 or later, not '" + line + "'");
            m.name = cut == std::string::npos ? "" : trimmed(rest.substr(cut));
            const std::string problem = name_problem(m.name);
            if (!problem.empty())
                return fail(problem);
            for (const tempo_marker &other : doc.markers)
                if (other.name == m.name)
                    return fail("a second marker named '" + m.name + "'");
            doc.markers.push_back(m);
            break;
        }
        case kind_t::other:
            return fail("'" + word + "' is not a line of a tempo file (bpm, first_beat, beats_per_bar, change, marker)");
        }
    }
    // The bpm line may come after the others, so its absence is known only here. The text is
    // walked again to name the first line that needs it.
    if (!doc.has_tempo && (seen_first || seen_beats || !doc.changes.empty())) {
        number = 0;
        for (const text_line &l : split(text)) {
            number++;
            const kind_t k = kind_of(l.text);
            if (k == kind_t::first_beat || k == kind_t::beats_per_bar || k == kind_t::change)
                break;
        }
        return fail("a tempo needs its bpm line");
    }
    // A change without its own beats takes those in force before it, in bar order. With
    // beats_per_bar 3, then "change 9 140", "change 17 120 4" and "change 25 130", the three
    // changes get 3, 4 and 4.
    int beats = doc.beats_per_bar;
    for (tempo_change &c : doc.changes) {
        if (c.beats_per_bar < 0)
            c.beats_per_bar = beats;
        beats = c.beats_per_bar;
    }
    *out = doc;
    return true;
}

// Works in two stages. First each old line is matched against `now` and its fate noted in `text`,
// while what has no old line is collected as new; then the output is put together from top to
// bottom. It relies on `old` having passed tempo_parse, for instance on there being one line at
// most of each setting.
std::string tempo_rewrite(const std::string &old, const tempo_doc &now)
{
    std::vector<text_line> lines = split(old);
    // The first ending found serves for all added lines; "\n" is used when the old text has none.
    std::string ending = "\n";
    for (const text_line &l : lines)
        if (!l.end.empty()) {
            ending = l.end;
            break;
        }
    // Each old line's fate: kept, given new text, or dropped ("\x01").
    const std::string dropped = "\x01";
    // `text` and `kinds` run parallel to `lines`; the old lines themselves stay unchanged, since
    // values are still read from them later.
    std::vector<std::string> text(lines.size());
    for (size_t i = 0; i < lines.size(); i++)
        text[i] = lines[i].text;
    std::vector<kind_t> kinds;
    for (const text_line &l : lines)
        kinds.push_back(trimmed(l.text).empty() || trimmed(l.text)[0] == '#' || trimmed(l.text)[0] == ';'
                            ? kind_t::other : kind_of(l.text));
    auto value_of = [&](size_t i) {
        std::string word, rest;
        first_word(lines[i].text, &word, &rest);
        return rest;
    };
    // The last old tempo line that is kept, after which new settings and changes go; -1 while
    // there is none.
    int last_tempo_line = -1;
    // Returns whether the old file had such a line, even one that is now dropped. A line with an
    // equal value keeps its bytes; otherwise the whole line is replaced, indentation included.
    auto setting = [&](kind_t kind, bool wanted, const std::string &value, bool equal_to(const std::string &, const std::string &),
                       const char *name) {
        for (size_t i = 0; i < lines.size(); i++)
            if (kinds[i] == kind) {
                if (!wanted)
                    text[i] = dropped;
                else if (!equal_to(value_of(i), value))
                    text[i] = std::string(name) + " " + value;
                if (wanted)
                    last_tempo_line = std::max(last_tempo_line, (int)i);
                return true;
            }
        return false;
    };
    // Compares values and not text, so "bpm 126.0" stays as written when the BPM is still 126.
    auto same_number = [](const std::string &a, const std::string &b) {
        double x, y;
        return number_of(a, &x) && number_of(b, &y) && x == y;
    };
    std::vector<std::pair<int, std::string>> inserts;   // (after old line, text); -1: before the first
    const bool tempo = now.has_tempo;
    const std::string bpm = number_text(now.bpm), first = number_text(now.first_beat),
                      beats = std::to_string(now.beats_per_bar);
    const bool has_bpm = setting(kind_t::bpm, tempo, bpm, same_number, "bpm");
    const bool has_first = setting(kind_t::first_beat, tempo, first, same_number, "first_beat");
    const bool has_beats = setting(kind_t::beats_per_bar, tempo, beats, same_number, "beats_per_bar");
    // Settings that are new go together, after the ones there (or first).
    std::vector<std::string> new_settings;
    if (tempo && !has_bpm)
        new_settings.push_back("bpm " + bpm);
    // No bpm line means the tempo is new to the file, and then all the settings are spelled out:
    // 126 BPM with the defaults gives "bpm 126", "first_beat 0" and "beats_per_bar 4". Otherwise a
    // missing first_beat line already means 0 and is added only for another value.
    if (tempo && !has_first && (now.first_beat != 0 || !has_bpm))
        new_settings.push_back("first_beat " + first);
    // Four beats a bar goes without saying, except in a tempo new to the file.
    if (tempo && !has_beats && (now.beats_per_bar != 4 || !has_bpm))
        new_settings.push_back("beats_per_bar " + beats);
    // Changes: an old line kept when the same change is still wanted.
    std::vector<bool> change_kept(now.changes.size(), false);
    int beats_before = now.beats_per_bar;
    // For each wanted change, the beats a bar just before it, as change_line needs them. With 4 at
    // the start and two changes to 3 this holds 4 and 3, so only the first would write its beats.
    std::vector<int> previous_beats;
    for (const tempo_change &c : now.changes) {
        previous_beats.push_back(beats_before);
        beats_before = c.beats_per_bar;
    }
    {
        // The old changes are read again with the beats they took over, as tempo_parse does. The
        // beats_per_bar line is looked for first because it may stand below the changes; without
        // one the old value was 4.
        int old_beats = 4;
        for (size_t i = 0; i < lines.size(); i++)
            if (kinds[i] == kind_t::beats_per_bar)
                whole_of(value_of(i), &old_beats);
        for (size_t i = 0; i < lines.size(); i++) {
            if (kinds[i] != kind_t::change)
                continue;
            const std::vector<std::string> args = words_of(value_of(i));
            tempo_change c;
            bool matched = false;
            if (tempo && args.size() >= 2 && whole_of(args[0], &c.bar) && number_of(args[1], &c.bpm)) {
                c.beats_per_bar = old_beats;
                if (args.size() == 3)
                    whole_of(args[2], &c.beats_per_bar);
                old_beats = c.beats_per_bar;
                // Bar, BPM and beats must all agree. Each wanted change is claimed once, and an
                // old line that claims none is dropped; with the tempo gone, none of them can.
                for (size_t j = 0; j < now.changes.size(); j++)
                    if (!change_kept[j] && now.changes[j].bar == c.bar && now.changes[j].bpm == c.bpm &&
                        now.changes[j].beats_per_bar == c.beats_per_bar) {
                        change_kept[j] = matched = true;
                        break;
                    }
            }
            if (!matched)
                text[i] = dropped;
            else
                last_tempo_line = std::max(last_tempo_line, (int)i);
        }
    }
    std::vector<std::string> new_changes;
    for (size_t j = 0; j < now.changes.size(); j++)
        if (!change_kept[j])
            new_changes.push_back(change_line(now.changes[j], previous_beats[j]));
    // Markers: kept when the same; moved or renamed in place; the rest
    // dropped, and new ones at the end in time order.
    std::vector<int> marker_line(now.markers.size(), -1);
    std::vector<bool> line_used(lines.size(), false);
    std::vector<std::pair<size_t, tempo_marker>> old_markers;
    for (size_t i = 0; i < lines.size(); i++)
        if (kinds[i] == kind_t::marker) {
            const std::string rest = value_of(i);
            const size_t cut = rest.find_first_of(" \t");
            tempo_marker m;
            number_of(rest.substr(0, cut), &m.time);
            m.name = cut == std::string::npos ? "" : trimmed(rest.substr(cut));
            old_markers.emplace_back(i, m);
        }
    // Exact matches go first, then the same name (moved), then the same time (renamed). In one
    // pass a loose match could take a line that belongs to another marker: with "12.5 a" and "12.5
    // b" in the file and only b wanted, a's line would be taken by its time and rewritten.
    for (int pass = 0; pass < 3; pass++)
        for (size_t j = 0; j < now.markers.size(); j++) {
            if (marker_line[j] >= 0)
                continue;
            for (const auto &[i, m] : old_markers) {
                if (line_used[i])
                    continue;
                const bool same_name = m.name == now.markers[j].name, same_time = m.time == now.markers[j].time;
                if ((pass == 0 && same_name && same_time) || (pass == 1 && same_name) || (pass == 2 && same_time)) {
                    line_used[i] = true;
                    marker_line[j] = (int)i;
                    // An exact match leaves the line's own spacing and number format; only a moved
                    // or renamed marker is written anew.
                    if (pass > 0)
                        text[i] = "marker " + number_text(now.markers[j].time) + " " + now.markers[j].name;
                    break;
                }
            }
        }
    for (const auto &[i, m] : old_markers)
        if (!line_used[i])
            text[i] = dropped;
    std::vector<tempo_marker> fresh;
    for (size_t j = 0; j < now.markers.size(); j++)
        if (marker_line[j] < 0)
            fresh.push_back(now.markers[j]);
    // Stable, so new markers at the same time keep their order in `now`.
    std::stable_sort(fresh.begin(), fresh.end(), [](const tempo_marker &a, const tempo_marker &b) { return a.time < b.time; });

    // A file the editor makes starts with a line that says what it is.
    const bool had_person = std::any_of(lines.begin(), lines.end(), [](const text_line &l) { return !trimmed(l.text).empty(); });
    std::vector<text_line> out;
    if (!had_person && (tempo || !now.markers.empty()))
        out.push_back({header, ending});
    // A last line without an ending gets one before a line follows it.
    auto add = [&](const std::string &t) {
        if (!out.empty() && out.back().end.empty())
            out.back().end = ending;
        out.push_back({t, ending});
    };
    // With no tempo line kept, the new ones go above all the old lines, below the header if one
    // was just added.
    if (last_tempo_line < 0) {
        for (const std::string &t : new_settings)
            add(t);
        for (const std::string &t : new_changes)
            add(t);
    }
    for (size_t i = 0; i < lines.size(); i++) {
        if (text[i] != dropped) {
            if (!out.empty() && out.back().end.empty())
                out.back().end = ending;
            // Each kept line goes out with its own ending, so a file of mixed endings stays mixed.
            out.push_back({text[i], lines[i].end});
        }
        // Reached only for a line that was kept, as last_tempo_line is never set to a dropped one.
        if ((int)i == last_tempo_line) {
            for (const std::string &t : new_settings)
                add(t);
            for (const std::string &t : new_changes)
                add(t);
        }
    }
    for (const tempo_marker &m : fresh)
        add("marker " + number_text(m.time) + " " + m.name);
    // Nothing left but blank lines and the editor's own first line, once
    // lines were taken away: no file.
    const bool anything = tempo || !now.markers.empty() || std::any_of(out.begin(), out.end(), [](const text_line &l) {
                               return !trimmed(l.text).empty() && l.text != header;
                           });
    // Needs a dropped line as well, so a file that held only blank lines or the header to begin
    // with is returned as it was and not emptied.
    if (!anything && std::find(text.begin(), text.end(), dropped) != text.end())
        return "";
    std::string bytes;
    for (const text_line &l : out)
        bytes += l.text + l.end;
    return bytes;
}

// Sorts a copy; doc.markers stays in the file's order.
std::vector<tempo_marker> tempo_markers_by_time(const tempo_doc &doc)
{
    std::vector<tempo_marker> out = doc.markers;
    std::stable_sort(out.begin(), out.end(), [](const tempo_marker &a, const tempo_marker &b) { return a.time < b.time; });
    return out;
}
