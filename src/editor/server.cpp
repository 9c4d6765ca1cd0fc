// The editor's HTTP server on cpp-httplib: a check in front of every route
// (token, Host, Origin), the page, and the production read from disk.
#include "editor/server.h"

#include "formats/kvx_grammar.h"

#include "editor/engine_link.h"
#include "editor/session.h"
#include "editor/templates.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

using json = nlohmann::json;

namespace {

// Sixteen bytes become 32 hex digits, two for each byte: %02x keeps the leading zero, so the byte
// 10 gives 0a and the length never varies. `two` has a third char for the terminating null.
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
    // A length that differs ends the comparison at once; past that, every byte is read. Each pair
    // is XORed into d, so equal bytes add nothing and one unequal pair, such as 'b' and 'c' (0x62
    // ^ 0x63 = 1), leaves a bit that no later pair can clear. The time taken then does not depend
    // on where the strings part.
    if (a.size() != b.size())
        return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); i++)
        d |= (unsigned char)(a[i] ^ b[i]);
    return d == 0;
}

bool loopback(const std::string &address) { return address == "127.0.0.1" || address == "::1" || address == "localhost"; }

void refuse(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

} // namespace

// Loads the production, binds the port, and only then builds what needs the port's number: the
// accepted host names and the printed URL. The handlers hold `hosts`, `token` and `session` by
// reference, so these locals must outlive the listening, which goes on until server.stop. Returns
// 1 when loading, binding or serving fails.
int editor_serve(const editor_options &options)
{
    editor_production production;
    std::string why;
    if (!production_load(options.data_dir, &production, &why)) {
        std::fprintf(stderr, "tessera-edit: %s\n", why.c_str());
        return 1;
    }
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

    // Runs before any route. Handled ends the request with the answer already set, Unhandled lets
    // it go on to its route. Host and Origin are checked first, so the /js/ exemption below is an
    // exemption from the token alone.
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
        if (req.path.rfind("/js/", 0) == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        // The header wins when both are sent. The query form is there for requests that are plain
        // URLs, such as the one printed at the start, which cannot set a header.
        const std::string given =
            req.has_header("X-Tessera-Token") ? req.get_header_value("X-Tessera-Token") : req.get_param_value("token");
        if (!same_secret(given, token)) {
            refuse(res, 403, "refused: the request lacks this run's token (open the URL tessera-edit printed)");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The page's modules are the program's own code, the same for everyone:
    // they are served without the token (a module's imports cannot carry it).
    for (const editor_web_file *f = editor_web_files; f->path; f++) {
        const std::string path = f->path;
        const bool page = path == "/index.html";
        server.Get(page ? "/" : path, [f, page](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-store");
            if (page)
                res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; "
                                                          "style-src 'self' 'unsafe-inline'; script-src 'self'; "
                                                          "frame-ancestors 'none'");
            res.set_content(f->text, f->type);
        });
    }

    // The production is moved into the session, which owns it from here on; `production` must not
    // be read again. The session counts as linked when an engine is to be started or one already
    // running is to be used.
    editor_session session(std::move(production), options.attach || !options.engine.empty(), options.render_engine,
                           options.farm);
    auto answer = [](httplib::Response &res, const session_answer &a) {
        res.status = a.status;
        if (!a.timing.empty())
            res.set_header("Server-Timing", a.timing);
        res.set_content(a.body, a.type);
    };
    // With exceptions turned off, a malformed body gives a discarded value instead of throwing.
    // Each handler must allow for it: /api/edit and /api/set test is_discarded, while render and
    // transport refuse it because it is not an object.
    auto body_of = [](const httplib::Request &req) { return json::parse(req.body, nullptr, false); };

    server.Get("/api/production", [&](const httplib::Request &, httplib::Response &res) { answer(res, session.production()); });
    server.Post("/api/edit", [&](const httplib::Request &req, httplib::Response &res) {
        const json body = body_of(req);
        edit_request request;
        std::string why;
        if (body.is_discarded() || !request_read_edit(body, &request, &why))
            return refuse(res, 400, "bad request: " + (why.empty() ? "give {\"ops\": [...]}" : why));
        answer(res, session.edit(std::move(request)));
    });
    // {"script": "main.kvx", "index": 0, "set": {"start": 2, "layer": 5}}: one section's times.
    server.Post("/api/set", [&](const httplib::Request &req, httplib::Response &res) {
        json body = body_of(req);
        if (body.is_discarded() || !body.is_object())
            return refuse(res, 400, "bad request: give {\"script\": ..., \"index\": ..., \"set\": {...}}");
        // Turns the short form into a request with one op, so both routes share request_read_edit.
        // The object test above has to come first, because indexing an array or a string by a name
        // throws. What the page sent ends up in the inner object alone, so a "gesture" given here
        // is not seen and each call is an undo step of its own.
        body["op"] = "set";
        edit_request request;
        std::string why;
        if (!request_read_edit(json{{"ops", json::array({body})}}, &request, &why))
            return refuse(res, 400, "bad request: " + why);
        answer(res, session.edit(std::move(request)));
    });
    server.Get("/api/curves", [&](const httplib::Request &req, httplib::Response &res) {
        answer(res, session.curves(req.get_param_value("script"),
                                   std::atoi(req.get_param_value("index").c_str())));
    });
    server.Get("/api/sources", [&](const httplib::Request &req, httplib::Response &res) {
        answer(res, session.sources(req.get_param_value("script"),
                                    std::atoi(req.get_param_value("index").c_str())));
    });
    server.Post("/api/undo", [&](const httplib::Request &, httplib::Response &res) { answer(res, session.step(true)); });
    server.Post("/api/redo", [&](const httplib::Request &, httplib::Response &res) { answer(res, session.step(false)); });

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
        // What this page has seen so far, kept in a shared_ptr because the provider goes on being
        // called after this handler has returned. -1 differs from any counter that stands at 0 or
        // above, so a new page is told the current state without waiting for a change. Each later
        // call waits up to 10 seconds, and a failed write then ends the stream.
        auto seen = std::make_shared<std::pair<long, long>>(-1, -1);
        res.set_chunked_content_provider("text/event-stream", [&, seen](size_t, httplib::DataSink &sink) {
            std::string message;
            if (!session.next_event(&seen->first, &seen->second, std::chrono::seconds(10), &message))
                return false;
            return sink.write(message.data(), message.size());
        });
    });

    server.Get("/api/engine", [&](const httplib::Request &, httplib::Response &res) { answer(res, session.engine()); });
    server.Get("/api/costs", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string at = req.get_param_value("at");
        answer(res, session.costs(at.empty() ? NAN : std::strtod(at.c_str(), nullptr)));
    });
    server.Post("/api/engine/restart",
                [&](const httplib::Request &, httplib::Response &res) { answer(res, session.restart_engine()); });
    server.Post("/api/transport", [&](const httplib::Request &req, httplib::Response &res) {
        answer(res, session.transport(body_of(req)));
    });

    // The engine's newest picture once there is one newer than ?after=N
    // (waits up to a second; 204 when none came).
    server.Get("/api/preview", [&](const httplib::Request &req, httplib::Response &res) {
        const unsigned long after = std::strtoul(req.get_param_value("after").c_str(), nullptr, 10);
        engine_picture picture;
        if (!session.preview(after, 1000, &picture)) {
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

    server.Get("/api/render", [&](const httplib::Request &, httplib::Response &res) { answer(res, session.render_status()); });
    server.Post("/api/render", [&](const httplib::Request &req, httplib::Response &res) {
        answer(res, session.render(body_of(req)));
    });
    server.Post("/api/render/cancel",
                [&](const httplib::Request &, httplib::Response &res) { answer(res, session.render_cancel()); });
    // A finished video, by its name alone (ranges served for seeking).
    server.Get(R"(/renders/([^/]+))", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string path = session.render_video(req.matches[1]);
        FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (!f)
            return refuse(res, 404, "no such video in renders/");
        std::fseek(f, 0, SEEK_END);
        const size_t size = (size_t)std::ftell(f);
        // The provider's copy of this pointer keeps the file open after the handler returns, and
        // the last copy to go closes it, also when the browser breaks off.
        std::shared_ptr<FILE> file(f, std::fclose);
        const std::string name = req.matches[1];
        res.set_header("Content-Disposition", "inline; filename=\"" + name + "\"");
        // The length test must come before substr: for a name of 3 letters, size() - 4 would wrap
        // round to a huge position and substr would throw.
        res.set_content_provider(size, name.size() > 4 && name.substr(name.size() - 4) == ".mkv" ? "video/x-matroska" : "video/mp4",
                                 [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                     char buffer[64 * 1024];
                                     // Every call seeks for itself, since a range may start
                                     // anywhere. A call sends 64 KiB at most and the library calls
                                     // again for the rest: 150000 bytes go out as 65536, 65536 and
                                     // 18928. Reading nothing returns false, which ends the
                                     // transfer instead of having the library call again.
                                     std::fseek(file.get(), (long)offset, SEEK_SET);
                                     const size_t n = std::fread(buffer, 1, std::min(length, sizeof buffer), file.get());
                                     return n > 0 && sink.write(buffer, n);
                                 });
    });
    server.Post("/api/new", [&](const httplib::Request &, httplib::Response &res) { answer(res, session.new_production()); });
    server.Get("/api/sound", [&](const httplib::Request &, httplib::Response &res) { answer(res, session.sound()); });
    server.Post("/api/tempo/suggest", [&](const httplib::Request &, httplib::Response &res) {
        answer(res, session.suggest_tempo());
    });

    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // A reason already written by a route or by the check in front is kept; only an answer
        // with an empty body, such as the library's own 404, gets its words here.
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
        // The session goes first: it sets ending_ and wakes the event streams, which could
        // otherwise sit in their wait of up to 10 seconds while the server tries to finish.
        session.stop();
        server.stop();
    });
    // Detached because it may still be in sigwait when serving ends in some other way, and a join
    // would then never return.
    waiter.detach();

    session.start(options.engine, options.attach);
    std::printf("tessera-edit: http://%s/?token=%s\n", here.c_str(), token.c_str());
    std::fflush(stdout);
    const bool served = server.listen_after_bind();
    // After a signal the waiter has stopped the session already and this call finds little left to
    // do; when listening ends by itself, this is the call that does the work.
    session.stop();
    return served ? 0 : 1;
}
