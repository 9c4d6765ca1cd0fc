// The tessera-edit program: options, then the editor's server.
#include "editor/server.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char usage_text[] =
    "Usage: tessera-edit [options] DATA_DIR\n"
    "Edits the production in DATA_DIR in the browser: open the URL it prints.\n"
    "\n"
    "  --port N        the port to serve the page on (default 28180; 0: any free one)\n"
    "  --listen ADDR   the address to listen on (default 127.0.0.1: this machine only)\n"
    "  --engine PATH   the tessera to start on DATA_DIR (default: the one beside this program)\n"
    "  --attach        drive the engine already listening on port 28000 instead\n"
    "  --no-engine     edit the files only\n"
    "  --new           make DATA_DIR when it does not exist yet; the page offers to\n"
    "                  start a production in a folder that holds none\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n";

} // namespace

int main(int argc, char **argv)
{
    editor_options options;
    bool no_engine = false, make_dir = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("tessera-edit %s\n", TESSERA_VERSION);
            return 0;
        }
        if (a == "--new") {
            make_dir = true;
            continue;
        }
        // The conditional picks the variable that is then set. no_engine is applied after the
        // loop, so the order of the options does not matter.
        if (a == "--attach" || a == "--no-engine") {
            (a == "--attach" ? options.attach : no_engine) = true;
            continue;
        }
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // "--".
        if ((a == "--port" || a == "--listen" || a == "--engine") && i + 1 < argc) {
            const char *value = argv[++i];
            if (a == "--listen" || a == "--engine") {
                (a == "--listen" ? options.listen : options.engine) = value;
                continue;
            }
            char *end = nullptr;
            const long port = std::strtol(value, &end, 10);
            // An empty value and trailing characters, as in "80x", are refused. A number too large
            // for long comes back as LONG_MAX and fails the range test.
            if (!*value || *end || port < 0 || port > 65535) {
                std::fprintf(stderr, "tessera-edit: --port takes a number from 0 to 65535, not '%s'\n", value);
                return 2;
            }
            options.port = (int)port;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "tessera-edit: unknown option '%s'\n%s", a.c_str(), usage_text);
            return 2;
        } else if (options.data_dir.empty()) {
            options.data_dir = a;
        } else {
            std::fprintf(stderr, "tessera-edit: only one data directory may be given\n%s", usage_text);
            return 2;
        }
    }
    if (options.data_dir.empty()) {
        std::fprintf(stderr, "%s", usage_text);
        return 2;
    }
    struct stat st;
    // Only a missing path leads to mkdir, which makes the last level alone. errno comes from stat
    // or from mkdir, whichever failed, so the message fits both.
    if (make_dir && stat(options.data_dir.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(options.data_dir.c_str(), 0755) != 0) {
            std::fprintf(stderr, "tessera-edit: cannot make the data directory '%s': %s\n", options.data_dir.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // The engine built or installed beside this program, else the one on
    // PATH; and the farm script of the source tree it was built in, or
    // beside it, or on PATH.
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the length it returns.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string here = n > 0 ? std::string(self, (size_t)n) : "";
    // Keeps the final slash: "/opt/bin/tessera-edit" becomes "/opt/bin/". Without a slash, npos +
    // 1 wraps to 0 and the result is empty.
    here = here.substr(0, here.rfind('/') + 1);
    const std::string beside = here + "tessera";
    const std::string engine = access(beside.c_str(), X_OK) == 0 ? beside : program_find("tessera");
    // Set before --no-engine clears options.engine below, so a render engine stays known even when
    // the editor drives none.
    options.render_engine = options.engine.empty() ? engine : options.engine;
    // The first candidate that can be executed wins, and only if the program "parallel" is found
    // too; otherwise options.farm keeps its initial value.
    for (const std::string &farm : {here + "../../tools/render-farm.sh", here + "render-farm.sh", program_find("render-farm.sh")})
        if (!farm.empty() && access(farm.c_str(), X_OK) == 0 && !program_find("parallel").empty()) {
            char real[4096];
            // realpath resolves the "../../" and any links; if it fails, the path is used as it
            // was put together.
            options.farm = realpath(farm.c_str(), real) ? real : farm;
            break;
        }
    // --no-engine wins over both --engine and --attach.
    if (no_engine) {
        options.engine.clear();
        // The default is filled in only when neither --engine nor --attach was given; with no
        // engine found, the bare name "tessera" is passed on.
        options.attach = false;
    } else if (options.engine.empty() && !options.attach) {
        options.engine = engine.empty() ? "tessera" : engine;
    }
    // The server's return value becomes the exit status.
    return editor_serve(options);
}
