// The browser editor's web server: the page, and the production as JSON,
// for one person's browser on this machine. Every request must come with
// the run's token, name this server as its host, and (when it says where
// it comes from) come from this server's own page.
#pragma once

#include <string>

constexpr int EDITOR_DEFAULT_PORT = 28180;
constexpr size_t EDITOR_BODY_MAX = 1 << 20;   // bytes in a request body

struct editor_options {
    std::string listen = "127.0.0.1";
    int port = EDITOR_DEFAULT_PORT;   // 0: any free port
    std::string data_dir;
    std::string engine;        // the tessera to start ("" : no engine, files only)
    bool attach = false;       // use the engine already listening on port 28000
    std::string render_engine; // the tessera that renders videos ("": none)
    std::string farm;          // the farm script, when it and GNU parallel are there ("": none)
};

// Serves until the process is ended; prints the page's URL (with the
// token) as one line "tessera-edit: http://...". Returns the exit status.
int editor_serve(const editor_options &options);

// The page ("/index.html", served as "/") and its script modules ("/js/..."),
// embedded at build time; the list ends with a null path.
struct editor_web_file {
    const char *path, *type, *text;
};
extern const editor_web_file editor_web_files[];
