// Decoding the page's requests into the editor's operations, beside the
// routes that take them: every field checked for its kind, and a reason for
// whatever is refused.
#include "editor/requests.h"

#include <cctype>
#include <cmath>

using json = nlohmann::json;

namespace {

// Fills *doc from the tempo op's object. It starts from a fresh document, so a tempo or markers
// the op leaves out are not kept from before. Only kinds and shapes are tested here, field by
// field; the finished document then goes to tempo_check, whose verdict is returned. On a refusal
// *doc may be half filled, so the caller must drop it.
bool tempo_read(const json &o, tempo_doc *doc, std::string *why)
{
    *doc = {};
    // Copies one number out of `from`. A missing optional field is a success that leaves *out at
    // the value it had, which is how the defaults of a fresh tempo_doc survive. In the refusal the
    // comma operator sets *why and then yields false, so one return does both.
    auto number = [&](const json &from, const char *name, double *out, bool required) {
        if (!from.contains(name))
            return !required || (*why = std::string("the tempo needs \"") + name + "\"", false);
        if (!from[name].is_number()) {
            *why = std::string("\"") + name + "\" must be a number";
            return false;
        }
        *out = from[name];
        return true;
    };
    // Has no `required` flag: a missing field passes and leaves *out alone, so a caller that must
    // have the field tests for it itself, as the changes do for "bar". The size is checked as a
    // long long before the narrowing to int; 3000000000 would fit the first but not the second.
    auto whole = [&](const json &from, const char *name, int *out) {
        if (!from.contains(name))
            return true;
        if (!from[name].is_number_integer() || std::abs(from[name].get<long long>()) > 1000000) {
            *why = std::string("\"") + name + "\" must be a whole number";
            return false;
        }
        *out = from[name].get<int>();
        return true;
    };
    if (o.contains("tempo") && !o["tempo"].is_null()) {
        const json &t = o["tempo"];
        if (!t.is_object()) {
            *why = "\"tempo\" is {\"bpm\", \"first_beat\", \"beats_per_bar\", \"changes\"} or null";
            return false;
        }
        doc->has_tempo = true;
        if (!number(t, "bpm", &doc->bpm, true) || !number(t, "first_beat", &doc->first_beat, false) ||
            !whole(t, "beats_per_bar", &doc->beats_per_bar))
            return false;
        if (t.contains("changes")) {
            if (!t["changes"].is_array()) {
                *why = "\"changes\" is a list of {\"bar\", \"bpm\", \"beats_per_bar\"}";
                return false;
            }
            // A change that names no beats_per_bar goes on with the bar length in force before it,
            // not with the first one. With 4 at the start and changes at bar 9 (beats_per_bar 3)
            // and bar 17 (none given), the one at bar 17 gets 3. The list's own order decides, as
            // nothing is sorted here.
            int beats = doc->beats_per_bar;
            for (const json &c : t["changes"]) {
                tempo_change change;
                change.beats_per_bar = beats;
                if (!c.is_object() || !c.contains("bar")) {
                    *why = "\"changes\" is a list of {\"bar\", \"bpm\", \"beats_per_bar\"}";
                    return false;
                }
                if (!whole(c, "bar", &change.bar) || !number(c, "bpm", &change.bpm, true) ||
                    !whole(c, "beats_per_bar", &change.beats_per_bar))
                    return false;
                beats = change.beats_per_bar;
                doc->changes.push_back(change);
            }
        }
    }
    if (o.contains("markers")) {
        if (!o["markers"].is_array() || o["markers"].size() > 10000) {
            *why = "\"markers\" is a list of {\"name\", \"time\"}";
            return false;
        }
        for (const json &m : o["markers"]) {
            if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) {
                *why = "a marker needs a \"name\"";
                return false;
            }
            tempo_marker marker;
            marker.name = m["name"];
            if (!number(m, "time", &marker.time, true))
                return false;
            doc->markers.push_back(marker);
        }
    }
    return tempo_check(*doc, why);
}

} // namespace

// {"ops": [{"op": "set", "script": "main.kvx", "index": 0, "set": {"start": 2}},
//          {"op": "text", "script", "index", "text"}, {"op": "insert", "script", "after", "text"},
//          {"op": "template", "script", "type", "start", "layer"}, {"op": "delete", "script", "index"},
//          {"op": "duplicate", "script", "index"}]}
bool request_read_edit(const json &body, edit_request *out, std::string *why)
{
    // An empty list is refused as well as a missing one, so a request that passes holds at least
    // one op. The first refused op ends the reading with what came before it still in *out;
    // callers must use *out only after true.
    if (!body.is_object() || !body.contains("ops") || !body["ops"].is_array() || body["ops"].empty()) {
        *why = "give {\"ops\": [...]}";
        return false;
    }
    for (const json &o : body["ops"]) {
        // The tempo file is the one file of its kind: its op names no script.
        const bool tempo = o.is_object() && o.contains("op") && o["op"] == "tempo";
        // `tempo` is worked out before the kind of "op" is known, which works because comparing a
        // json value that is no string with "tempo" is just false. Past this test "op" is a
        // string, and so is "script" for every other op.
        if (!o.is_object() || !o.contains("op") || !o["op"].is_string() ||
            (!tempo && (!o.contains("script") || !o["script"].is_string()))) {
            *why = "every op needs \"op\" and \"script\"";
            return false;
        }
        editor_op op;
        const std::string kind = o["op"];
        op.script = tempo ? TEMPO_FILE : o["script"].get<std::string>();
        auto integer = [&](const char *name, int *out) {
            if (!o.contains(name) || !o[name].is_number_integer()) {
                *why = "'" + kind + "' needs a whole number \"" + name + "\"";
                return false;
            }
            *out = o[name].get<int>();
            return true;
        };
        auto text = [&](std::string *out) {
            if (!o.contains("text") || !o["text"].is_string()) {
                *why = "'" + kind + "' needs a \"text\"";
                return false;
            }
            *out = o["text"];
            return true;
        };
        if (kind == "set") {
            op.kind = editor_op::set;
            if (!integer("index", &op.index))
                return false;
            if (!o.contains("set") || !o["set"].is_object()) {
                *why = "'set' needs \"set\": {...}";
                return false;
            }
            // The names are not checked against a list here; each pair goes into op.values as it
            // comes, whole numbers turned into doubles. {"start": 2, "layer": 5} gives the pairs
            // layer 5.0 and start 2.0, in the order of the names, since the library keeps an
            // object's keys sorted.
            for (const auto &[name, value] : o["set"].items()) {
                if (!value.is_number()) {
                    *why = "'" + name + "' needs a number";
                    return false;
                }
                op.values.emplace_back(name, value.get<double>());
            }
        } else if (kind == "text") {
            op.kind = editor_op::replace;
            if (!integer("index", &op.index) || !text(&op.text))
                return false;
        } else if (kind == "insert") {
            op.kind = editor_op::insert;
            if (!integer("after", &op.index) || !text(&op.text))
                return false;
        } else if (kind == "delete" || kind == "duplicate") {
            op.kind = kind == "delete" ? editor_op::remove : editor_op::duplicate;
            if (!integer("index", &op.index))
                return false;
        } else if (kind == "keys") {
            // {"op": "keys", "script": FILE, "set": [[key, channel, value], ...],
            //  "add_after": key, "add": [values], "remove": [keys]}
            op.kind = editor_op::keys;
            // The three parts are each optional and may come together in one op; an op with none
            // of them is accepted here and carries no change. "add" is looked at only when
            // "add_after" is there.
            if (o.contains("set")) {
                if (!o["set"].is_array()) {
                    *why = "'keys' takes \"set\": [[key, channel, value], ...]";
                    return false;
                }
                for (const json &v : o["set"]) {
                    // The size is tested before the elements are touched, so v[0] to v[2] exist.
                    // [3, 1, 0.5] becomes key 3, channel 1, value 0.5; a key or channel written as
                    // 3.0 is refused, being a floating number to the parser.
                    if (!v.is_array() || v.size() != 3 || !v[0].is_number_integer() || !v[1].is_number_integer() ||
                        !v[2].is_number()) {
                        *why = "'keys' takes \"set\": [[key, channel, value], ...]";
                        return false;
                    }
                    op.key_values.emplace_back(v[0].get<int>(), v[1].get<int>(), v[2].get<double>());
                }
            }
            if (o.contains("add_after")) {
                if (!integer("add_after", &op.add_after) || !o.contains("add") || !o["add"].is_array()) {
                    *why = "'keys' adds with \"add_after\": key and \"add\": [values]";
                    return false;
                }
                for (const json &v : o["add"]) {
                    if (!v.is_number()) {
                        *why = "'keys' adds numbers";
                        return false;
                    }
                    op.add_values.push_back(v.get<double>());
                }
            }
            if (o.contains("remove")) {
                if (!o["remove"].is_array()) {
                    *why = "'keys' removes with \"remove\": [keys]";
                    return false;
                }
                for (const json &v : o["remove"]) {
                    if (!v.is_number_integer()) {
                        *why = "'keys' removes with \"remove\": [keys]";
                        return false;
                    }
                    op.remove_keys.push_back(v.get<int>());
                }
            }
        } else if (kind == "source") {
            // {"op": "source", "script": FILE, "text": the whole source}
            op.kind = editor_op::source;
            if (!text(&op.text))
                return false;
        } else if (kind == "tempo") {
            // {"op": "tempo", "tempo": {"bpm", "first_beat", "beats_per_bar",
            //  "changes": [{"bar", "bpm", "beats_per_bar"}]} or null,
            //  "markers": [{"name", "time"}]}: the whole of both, as wanted.
            op.kind = editor_op::tempo;
            if (!tempo_read(o, &op.tempo_now, why))
                return false;
        } else if (kind == "duration") {
            // {"op": "duration", "script", "index", "spline": which spline line, "seconds"}
            op.kind = editor_op::duration;
            if (!integer("index", &op.index) || !integer("spline", &op.spline_line))
                return false;
            if (!o.contains("seconds") || !o["seconds"].is_number() || !std::isfinite(o["seconds"].get<double>()) ||
                !(o["seconds"].get<double>() > 0) || o["seconds"].get<double>() > 1e6) {
                *why = "'duration' needs \"seconds\" above 0";
                return false;
            }
            op.seconds = o["seconds"];
        } else if (kind == "template") {
            const std::string type = o.contains("type") && o["type"].is_string() ? o["type"].get<std::string>() : "";
            const section_template *t = section_template_of(type);
            if (!t) {
                *why = "no section type '" + type + "'";
                return false;
            }
            // A missing start or layer, or one of the wrong kind, falls back to 0 instead of
            // refusing the op: "layer": 2.5 gives layer 0. Only a start that is a number can fail
            // the range test below.
            const double start = o.contains("start") && o["start"].is_number() ? o["start"].get<double>() : 0;
            const int layer = o.contains("layer") && o["layer"].is_number_integer() ? o["layer"].get<int>() : 0;
            if (!std::isfinite(start) || start < 0 || start > 1e6) {
                *why = "'template' needs a \"start\" from 0 on";
                return false;
            }
            std::string lower = type;
            // std::tolower is defined only for the values of unsigned char and EOF, so a char that
            // may be negative is cast first.
            for (char &c : lower)
                c = (char)std::tolower((unsigned char)c);
            op.kind = editor_op::insert;
            op.index = -1;   // its text is made by the session, which knows the ids taken
            // out->ops.size() is the place this op will have once it is pushed at the end of the
            // loop pass, so the third op of a request records 2. editor_session::edit writes the
            // made text to ops[t.op], so each pass must push exactly one op, after this line.
            out->templates.push_back({out->ops.size(), t, start, layer, lower});
        } else {
            *why = "no op '" + kind + "'";
            return false;
        }
        out->ops.push_back(std::move(op));
    }
    // A gesture that is missing or not a string leaves the name empty, and an empty name never
    // merges with an earlier edit in editor_session::edit.
    if (body.contains("gesture") && body["gesture"].is_string())
        out->gesture = body["gesture"];
    return true;
}

