// The editor's HTTP server on cpp-httplib: a check in front of every route
// (token, Host, Origin), the page, and the production read from disk.
#include "editor/server.h"

#include "editor/engine_link.h"
#include "editor/production.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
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
        res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                                  "script-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        res.set_content(editor_page, "text/html; charset=utf-8");
    });

    editor_history history;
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
                             {"note", note}}
                            .dump(),
                        "application/json");
    };

    server.Get("/api/production", [&](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> hold(lock);
        std::string reason;
        if (!production_reload(production, history, &reason))
            return refuse(res, 500, reason);
        production_reply(res);
    });

    const bool linked = options.attach || !options.engine.empty();
    // What an edit of `script` changed, told to the engine; a reason when
    // it could not be.
    auto tell_engine = [&](const std::vector<editor_section> &before, std::string *note) {
        if (!linked)
            return;
        std::string why;
        if (!engine_link_apply(before, production_sections(production), &why))
            *note = "the file is saved, but the engine was not told: " + why;
    };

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

    // {"script": "main.kvx", "index": 0, "set": {"start": 2, "layer": 5}}
    server.Post("/api/set", [&](const httplib::Request &req, httplib::Response &res) {
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("script") || !body["script"].is_string() ||
            !body.contains("index") || !body["index"].is_number_integer() || !body.contains("set") ||
            !body["set"].is_object())
            return refuse(res, 400, "bad request: give {\"script\": ..., \"index\": ..., \"set\": {...}}");
        std::vector<std::pair<std::string, double>> values;
        for (const auto &[name, value] : body["set"].items()) {
            if (!value.is_number())
                return refuse(res, 400, "bad request: '" + name + "' needs a number");
            values.emplace_back(name, value.get<double>());
        }
        std::lock_guard<std::mutex> hold(lock);
        std::string reason, note;
        const std::vector<editor_section> before = production_sections(production);
        if (!production_set(production, history, body["script"].get<std::string>(), body["index"].get<int>(), values,
                            &reason))
            return refuse(res, 400, "refused: " + reason);
        tell_engine(before, &note);
        production_reply(res, note);
    });

    for (const bool undo : {true, false})
        server.Post(undo ? "/api/undo" : "/api/redo", [&, undo](const httplib::Request &, httplib::Response &res) {
            std::lock_guard<std::mutex> hold(lock);
            std::string reason, note;
            const std::vector<editor_section> before = production_sections(production);
            if (!(undo ? production_undo : production_redo)(production, history, &reason))
                return refuse(res, 409, reason);
            tell_engine(before, &note);
            production_reply(res, note);
        });

    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            refuse(res, res.status, res.status == 404 ? "no such page" : "bad request");
    });

    // SIGINT and SIGTERM end the server cleanly: a thread of its own waits
    // for them (the server's threads, started after this, keep them blocked).
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread waiter([&] {
        int signal_number = 0;
        sigwait(&ending, &signal_number);
        server.stop();
    });
    waiter.detach();

    if (linked)
        engine_link_start(options.engine, production.root, options.attach);
    std::printf("tessera-edit: http://%s/?token=%s\n", here.c_str(), token.c_str());
    std::fflush(stdout);
    const bool served = server.listen_after_bind();
    if (linked)
        engine_link_stop();
    return served ? 0 : 1;
}
