// Decoding the page's requests into the editor's operations, beside the
// routes that take them: every field checked for its kind, and a reason for
// whatever is refused.
#include "editor/requests.h"

#include <cctype>
#include <cmath>

using json = nlohmann::json;

// {"ops": [{"op": "set", "script": "main.kvx", "index": 0, "set": {"start": 2}},
//          {"op": "text", "script", "index", "text"}, {"op": "insert", "script", "after", "text"},
//          {"op": "template", "script", "type", "start", "layer"}, {"op": "delete", "script", "index"},
//          {"op": "duplicate", "script", "index"}]}
bool request_read_edit(const json &body, edit_request *out, std::string *why)
{
    if (!body.is_object() || !body.contains("ops") || !body["ops"].is_array() || body["ops"].empty()) {
        *why = "give {\"ops\": [...]}";
        return false;
    }
    for (const json &o : body["ops"]) {
        if (!o.is_object() || !o.contains("op") || !o["op"].is_string() || !o.contains("script") ||
            !o["script"].is_string()) {
            *why = "every op needs \"op\" and \"script\"";
            return false;
        }
        editor_op op;
        const std::string kind = o["op"];
        op.script = o["script"];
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
            if (o.contains("set")) {
                if (!o["set"].is_array()) {
                    *why = "'keys' takes \"set\": [[key, channel, value], ...]";
                    return false;
                }
                for (const json &v : o["set"]) {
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
        } else if (kind == "template") {
            const std::string type = o.contains("type") && o["type"].is_string() ? o["type"].get<std::string>() : "";
            const section_template *t = section_template_of(type);
            if (!t) {
                *why = "no section type '" + type + "'";
                return false;
            }
            const double start = o.contains("start") && o["start"].is_number() ? o["start"].get<double>() : 0;
            const int layer = o.contains("layer") && o["layer"].is_number_integer() ? o["layer"].get<int>() : 0;
            if (!std::isfinite(start) || start < 0 || start > 1e6) {
                *why = "'template' needs a \"start\" from 0 on";
                return false;
            }
            std::string lower = type;
            for (char &c : lower)
                c = (char)std::tolower((unsigned char)c);
            op.kind = editor_op::insert;
            op.index = -1;   // its text is made by the session, which knows the ids taken
            out->templates.push_back({out->ops.size(), t, start, layer, lower});
        } else {
            *why = "no op '" + kind + "'";
            return false;
        }
        out->ops.push_back(std::move(op));
    }
    if (body.contains("gesture") && body["gesture"].is_string())
        out->gesture = body["gesture"];
    return true;
}

