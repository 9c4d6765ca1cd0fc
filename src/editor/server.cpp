// The editor's HTTP server on cpp-httplib: a check in front of every route
// (token, Host, Origin), the page, and the production read from disk.
#include "editor/server.h"

#include "formats/kvx_grammar.h"

#include "editor/engine_link.h"
#include "editor/production.h"
#include "editor/templates.h"
#include "sound/analysis.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <strings.h>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

using json = nlohmann::json;

namespace {

std::string random_token()
{
    unsigned char bytes[16] = {};
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char *>(bytes), sizeof bytes);
    std::string hex;
    for (unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Compares without stopping at the first difference.
bool same_secret(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); i++)
        d |= (unsigned char)(a[i] ^ b[i]);
    return d == 0;
}

bool loopback(const std::string &address) { return address == "127.0.0.1" || address == "::1" || address == "localhost"; }

json section_json(const editor_section &s)
{
    return {{"script", s.script}, {"index", s.index}, {"line", s.line},   {"type", s.type},
            {"family", s.family}, {"id", s.id},       {"start", s.start}, {"end", s.end},
            {"layer", s.layer},   {"enabled", s.enabled}, {"text", s.text}};
}

void refuse(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

} // namespace

int editor_serve(const editor_options &options)
{
    editor_production production;
    std::string why;
    if (!production_load(options.data_dir, &production, &why)) {
        std::fprintf(stderr, "tessera-edit: %s\n", why.c_str());
        return 1;
    }
    std::mutex lock;   // the production, between the server's threads
    const std::string token = random_token();

    httplib::Server server;
    server.set_payload_max_length(EDITOR_BODY_MAX);
    // Each page holds a request open for events and one for pictures.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    int port = options.port;
    if (port == 0)
        port = server.bind_to_any_port(options.listen);
    else if (!server.bind_to_port(options.listen, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "tessera-edit: cannot listen on %s port %d\n", options.listen.c_str(), options.port);
        return 1;
    }
    // The names this server may be reached by: a page elsewhere (or a
    // name that a rebinding DNS points here) names another host.
    const std::string here = (options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen) +
                             ":" + std::to_string(port);
    std::vector<std::string> hosts = {here};
    if (loopback(options.listen))
        hosts.insert(hosts.end(), {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)});

    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        const std::string host = req.get_header_value("Host");
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            refuse(res, 403, "refused: this server is not '" + host + "'");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (std::find_if(hosts.begin(), hosts.end(), [&](const std::string &h) { return origin == "http://" + h; }) ==
                hosts.end()) {
                refuse(res, 403, "refused: requests from '" + origin + "' are not taken");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        const std::string given =
            req.has_header("X-Tessera-Token") ? req.get_header_value("X-Tessera-Token") : req.get_param_value("token");
        if (!same_secret(given, token)) {
            refuse(res, 403, "refused: the request lacks this run's token (open the URL tessera-edit printed)");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
                                                  "script-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        res.set_content(editor_page, "text/html; charset=utf-8");
    });

    editor_history history;
    // Every change of the production (an edit here, or a save elsewhere)
    // counts up the version; pages wait for it on /api/events.
    std::mutex events_lock;
    std::condition_variable events_changed;
    long version = 0;
    std::string last_note;
    std::atomic<bool> ending{false};
    auto announce = [&](const std::string &note) {
        {
            std::lock_guard<std::mutex> hold(events_lock);
            version++;
            last_note = note;
        }
        events_changed.notify_all();
    };
    auto current_version = [&] {
        std::lock_guard<std::mutex> hold(events_lock);
        return version;
    };

    auto production_reply = [&](httplib::Response &res, const std::string &note = "") {
        json sections = json::array();
        for (const editor_section &s : production_sections(production))
            sections.push_back(section_json(s));
        json scripts = json::array();
        for (const editor_script &s : production.scripts)
            scripts.push_back(s.path);
        res.set_content(json{{"scripts", scripts},
                             {"sections", sections},
                             {"undo", !history.done.empty()},
                             {"redo", !history.undone.empty()},
                             {"version", current_version()},
                             {"note", note}}
                            .dump(),
                        "application/json");
    };

    server.Get("/api/production", [&](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> hold(lock);
        production_reply(res);
    });

    const bool linked = options.attach || !options.engine.empty();

    // A planned change: the engine is brought to it first (a text it
    // refuses stops everything, 422), then the scripts are written (the
    // engine is put back when that fails). Called with `lock` held.
    auto carry_out = [&](httplib::Response &res, const std::vector<editor_section> &before, editor_production &&next,
                         const editor_edit &edit, editor_commit kind) {
        const std::vector<editor_section> after = production_sections(next);
        std::string refusal, note, why;
        if (linked && !engine_link_sync(before, after, &refusal, &note))
            return refuse(res, 422, "the engine refused it: " + refusal);
        if (!production_commit(production, history, std::move(next), edit, kind, &why)) {
            std::string ignored;
            if (linked)
                engine_link_sync(after, before, &ignored, &ignored);
            return refuse(res, 500, why);
        }
        announce(note);
        production_reply(res, note.empty() ? "" : "saved; " + note);
    };

    // {"ops": [{"op": "set", "script": "main.kvx", "index": 0, "set": {"start": 2}},
    //          {"op": "text", "script", "index", "text"}, {"op": "insert", "script", "after", "text"},
    //          {"op": "template", "script", "type", "start", "layer"}, {"op": "delete", "script", "index"},
    //          {"op": "duplicate", "script", "index"}]}
    auto read_ops = [&](const json &body, std::vector<editor_op> *ops, std::string *why) {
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
            } else if (kind == "template") {
                const std::string type = o.value("type", "");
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
                op.index = -1;
                op.text = template_text(*t, production_fresh_id(production, lower), start, start + 4, layer);
                if (!production_contains(production, "data/templates") || !template_files(*t, production.root, why))
                    return false;
            } else {
                *why = "no op '" + kind + "'";
                return false;
            }
            ops->push_back(std::move(op));
        }
        return true;
    };

    // A request's changes, planned on the production and carried out.
    auto edit_with = [&](httplib::Response &res, const json &body) {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<editor_op> ops;
        std::string why;
        if (!read_ops(body, &ops, &why))
            return refuse(res, 400, "bad request: " + why);
        const std::vector<editor_section> before = production_sections(production);
        editor_production next;
        editor_edit edit;
        if (!production_plan(production, history, ops, &next, &edit, &why))
            return refuse(res, 400, "refused: " + why);
        carry_out(res, before, std::move(next), edit, editor_commit::edit);
    };

    server.Post("/api/edit", [&](const httplib::Request &req, httplib::Response &res) {
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded())
            return refuse(res, 400, "bad request: give {\"ops\": [...]}");
        edit_with(res, body);
    });

    // {"script": "main.kvx", "index": 0, "set": {"start": 2, "layer": 5}}: one section's times.
    server.Post("/api/set", [&](const httplib::Request &req, httplib::Response &res) {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return refuse(res, 400, "bad request: give {\"script\": ..., \"index\": ..., \"set\": {...}}");
        body["op"] = "set";
        edit_with(res, json{{"ops", json::array({body})}});
    });

    for (const bool undo : {true, false})
        server.Post(undo ? "/api/undo" : "/api/redo", [&, undo](const httplib::Request &, httplib::Response &res) {
            std::lock_guard<std::mutex> hold(lock);
            std::string why;
            const std::vector<editor_section> before = production_sections(production);
            editor_production next;
            editor_edit edit;
            if (!production_plan_step(production, history, undo, &next, &edit, &why))
                return refuse(res, 409, why);
            carry_out(res, before, std::move(next), edit, undo ? editor_commit::undo : editor_commit::redo);
        });

    server.Get("/api/templates", [&](const httplib::Request &, httplib::Response &res) {
        json list = json::array();
        for (const section_template &t : section_templates())
            list.push_back({{"type", t.type}, {"family", kvx_family(t.type)}, {"needs", t.needs}, {"text", template_text(t, "id", 0, 4, 0)}});
        res.set_content(list.dump(), "application/json");
    });

    // Server-sent events: one "data:" line with the version and the note of
    // the latest change each time the production changes.
    server.Get("/api/events", [&](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        auto seen = std::make_shared<long>(-1);
        res.set_chunked_content_provider("text/event-stream", [&, seen](size_t, httplib::DataSink &sink) {
            std::unique_lock<std::mutex> hold(events_lock);
            events_changed.wait_for(hold, std::chrono::seconds(10),
                                    [&] { return ending || version != *seen; });
            if (ending)
                return false;
            std::string message;
            if (version != *seen) {
                *seen = version;
                message = "data: " + json{{"version", version}, {"note", last_note}}.dump() + "\n\n";
            } else {
                message = ": still here\n\n";
            }
            hold.unlock();
            return sink.write(message.data(), message.size());
        });
    });

    server.Get("/api/engine", [&](const httplib::Request &, httplib::Response &res) {
        const engine_status e = engine_link_status();
        res.set_content(json{{"linked", linked},
                             {"running", e.running},
                             {"started", e.started},
                             {"fps", e.fps},
                             {"time", e.time},
                             {"state", e.state},
                             {"pid", e.pid},
                             {"message", linked ? e.message : "no engine: files only"}}
                            .dump(),
                        "application/json");
    });

    server.Post("/api/engine/restart", [&](const httplib::Request &, httplib::Response &res) {
        std::string why;
        if (!linked || !engine_link_restart(&why))
            return refuse(res, 409, linked ? why : "no engine: files only");
        res.set_content("{}", "application/json");
    });

    // {"op": "play" | "pause" | "restart" | "currentTime" | "startTime" | "endTime", "value": seconds}
    server.Post("/api/transport", [&](const httplib::Request &req, httplib::Response &res) {
        const json body = json::parse(req.body, nullptr, false);
        static const std::vector<std::string> plain = {"play", "pause", "restart"}, timed = {"currentTime", "startTime", "endTime"};
        if (body.is_discarded() || !body.is_object() || !body.contains("op") || !body["op"].is_string())
            return refuse(res, 400, "bad request: give {\"op\": ...}");
        const std::string op = body["op"];
        std::vector<std::string> args;
        if (std::find(timed.begin(), timed.end(), op) != timed.end()) {
            if (!body.contains("value") || !body["value"].is_number())
                return refuse(res, 400, "bad request: '" + op + "' needs a \"value\" in seconds");
            char value[64];
            std::snprintf(value, sizeof value, "%.6f", body["value"].get<double>());
            args.push_back(value);
        } else if (std::find(plain.begin(), plain.end(), op) == plain.end()) {
            return refuse(res, 400, "bad request: no operation '" + op + "'");
        }
        std::string why;
        if (!linked || !engine_link_command(op, args, &why))
            return refuse(res, 409, linked ? "the engine did not take it: " + why : "no engine: files only");
        res.set_content("{}", "application/json");
    });

    // The engine's newest picture once there is one newer than ?after=N
    // (waits up to a second; 204 when none came).
    server.Get("/api/preview", [&](const httplib::Request &req, httplib::Response &res) {
        const unsigned long after = std::strtoul(req.get_param_value("after").c_str(), nullptr, 10);
        engine_picture picture;
        if (!engine_link_preview(after, 1000, &picture)) {
            res.status = 204;
            return;
        }
        char time[32];
        std::snprintf(time, sizeof time, "%.3f", picture.time);
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Preview-Seq", std::to_string(picture.seq));
        res.set_header("X-Preview-Time", time);
        res.set_header("X-Preview-Rate", std::to_string(picture.per_second));
        res.set_content(picture.jpeg, "image/jpeg");
    });

    // The music of the production's first sound section: its loudness and
    // the beats the engine's detector finds, at the production's record_fps.
    std::mutex sound_lock;
    std::string sound_key;
    json sound_cache;
    server.Get("/api/sound", [&](const httplib::Request &, httplib::Response &res) {
        std::string path, key;
        double start = 0, end = 0;
        float fps = 25, params[3] = {0, 1.4f, 4.0f};
        bool has_params = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const editor_script &script : production.scripts) {
                for (const kvx_line &l : script.file.lines) {
                    std::istringstream words(l.text);
                    std::string name;
                    float value = 0;
                    if (words >> name >> value && strcasecmp(name.c_str(), "record_fps") == 0 && value > 0)
                        fps = value;
                }
            }
            for (const editor_section &s : production_sections(production)) {
                if (strcasecmp(s.type.c_str(), "sound") != 0 || !s.enabled)
                    continue;
                const kvx_file text = kvx_parse(s.text);
                for (const kvx_line &l : text.lines) {
                    std::istringstream words(l.text);
                    std::string name, value;
                    words >> name;
                    if (name.size() > 1 && name[0] == 's' && std::isupper((unsigned char)name[1]) && path.empty())
                        words >> path;
                    else if (name == "param")
                        has_params = (bool)(words >> params[0] >> params[1] >> params[2]);
                }
                start = s.start;
                end = s.end;
                break;
            }
        }
        if (path.empty()) {
            res.set_content(json{{"file", nullptr}}.dump(), "application/json");
            return;
        }
        std::lock_guard<std::mutex> hold(sound_lock);
        if (!production_contains(production, path))
            return refuse(res, 403, "'" + path + "' is not inside the data directory");
        const std::string full = production.root + "/" + path;
        std::error_code ec;
        const auto stamp = std::filesystem::last_write_time(full, ec).time_since_epoch().count();
        char described[256];
        std::snprintf(described, sizeof described, "%g %g %g %g %d %lld", fps, params[0], params[1], params[2],
                      has_params, (long long)stamp);
        key = path + " " + described;
        if (key != sound_key) {
            std::ifstream in(full, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            sound_analysis a;
            std::string why;
            if (!in.good() && bytes.empty())
                return refuse(res, 404, "cannot read '" + path + "'");
            if (!sound_analyse(bytes.data(), bytes.size(), fps, has_params ? params : nullptr, &a, &why))
                return refuse(res, 422, "'" + path + "': " + why);
            json peaks = json::array();
            for (float p : a.peaks)
                peaks.push_back(std::round(p * 1000) / 1000);
            sound_cache = {{"file", path},
                           {"seconds", a.seconds},
                           {"fps", fps},
                           {"peaks_per_second", SOUND_PEAKS_PER_SECOND},
                           {"peaks", peaks},
                           {"beats", a.beats}};
            sound_key = key;
        }
        json reply = sound_cache;
        reply["start"] = start;
        reply["end"] = end;
        res.set_content(reply.dump(), "application/json");
    });

    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            refuse(res, res.status, res.status == 404 ? "no such page" : "bad request");
    });

    // SIGINT and SIGTERM end the server cleanly: a thread of its own waits
    // for them (the server's threads, started after this, keep them blocked).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread waiter([&] {
        int signal_number = 0;
        sigwait(&signals, &signal_number);
        ending = true;
        events_changed.notify_all();
        server.stop();
    });
    waiter.detach();

    if (linked)
        engine_link_start(options.engine, production.root, options.attach);
    // Saves from elsewhere (a text editor, a second editor): noticed within
    // a tenth of a second, taken once the file has stayed the same for one
    // look, told to the engine and to every page.
    std::thread watcher([&] {
        std::string seen = production_stamp(production.root), settling;
        while (!ending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const std::string now = production_stamp(production.root);
            if (now == seen) {
                settling.clear();
                continue;
            }
            if (now != settling) {
                settling = now;
                continue;
            }
            seen = now;
            settling.clear();
            std::lock_guard<std::mutex> hold(lock);
            const std::vector<editor_section> before = production_sections(production);
            std::vector<std::string> changed;
            std::string why;
            if (!production_reload(production, history, &why, &changed) || changed.empty())
                continue;
            std::string note, refusal, list;
            for (const std::string &c : changed)
                list += (list.empty() ? "'" : ", '") + c + "'";
            note = list + " saved elsewhere; the later save wins";
            if (linked && !engine_link_sync(before, production_sections(production), &refusal, &why))
                note += "; the engine did not take it: " + refusal;
            else if (!why.empty())
                note += "; " + why;
            announce(note);
        }
    });
    std::printf("tessera-edit: http://%s/?token=%s\n", here.c_str(), token.c_str());
    std::fflush(stdout);
    const bool served = server.listen_after_bind();
    ending = true;
    events_changed.notify_all();
    watcher.join();
    if (linked)
        engine_link_stop();
    return served ? 0 : 1;
}
