// tessera-remote: sends one request to an engine running in slave mode and
// prints its answer. Exit status 0 for OK, 1 for NOK, 2 when the engine
// cannot be reached (or the command line is wrong).
#include "remote/slave_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The command line splits into options and plain words; the first two words become category and
// operation, the rest the arguments. For section new and update, the last argument is a path and
// is replaced by that file's contents before slave_request builds the request. slave_ask then
// exchanges the request for a reply, and slave_reply_parse fills the fields that are printed. A
// step that fails ends the run with status 2, so status 1 comes only from a parsed reply that is
// not OK.
const char usage_text[] =
    "Usage: tessera-remote [--host H] [--port P] command ping|play|pause|restart\n"
    "       tessera-remote [--host H] [--port P] command startTime|currentTime|endTime SECONDS\n"
    "       tessera-remote [--host H] [--port P] section new FILE\n"
    "       tessera-remote [--host H] [--port P] section update ID FILE\n"
    "       tessera-remote [--host H] [--port P] section delete ID\n"
    "       tessera-remote [--host H] [--port P] section toggle ID[,ID...]\n"
    "       tessera-remote [--host H] [--port P] section setStartTime|setEndTime SECONDS ID[,ID...]\n"
    "       tessera-remote [--host H] [--port P] section setLayer LAYER ID\n"
    "Sends one request to an engine in slave mode and prints its answer.\n"
    "\n"
    "  --host H    the engine's address (default 127.0.0.1)\n"
    "  --port P    its port (default 28000)\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when the engine answered OK, 1 for NOK (the reason is printed),\n"
    "2 when it cannot be reached or the command line is wrong.\n";

int usage()
{
    std::fputs(usage_text, stderr);
    return 2;
}

bool read_text(const std::string &path, std::string *out)
{
    // Binary mode keeps the bytes as they are on disk, without newline translation.
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// Tests state as bits: 4 selects paused over play, 8 adds RW and 16 adds FF, with 8 winning if
// both are set. So 20 (16 + 4) gives "paused - FF" and 8 gives "play - RW".
const char *state_name(int state)
{
    if (state & 4)
        return (state & 8) ? "paused - RW" : (state & 16) ? "paused - FF" : "paused";
    return (state & 8) ? "play - RW" : (state & 16) ? "play - FF" : "play";
}

} // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1", port = std::to_string(SLAVE_PORT);
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Options may stand anywhere among the words, and a repeated one overrides the earlier
        // value. The i + 1 < argc test keeps argv[++i] inside the arguments.
        if ((a == "--host" || a == "--port") && i + 1 < argc)
            (a == "--host" ? host : port) = argv[++i];
        else if (a == "--help")
            return std::fputs(usage_text, stdout), 0;
        else if (a == "--version")
            return std::printf("tessera-remote %s\n", TESSERA_VERSION), 0;
        else
            words.push_back(a);
    }
    // The references to words[0] and words[1] and the begin() + 2 below need at least two words.
    if (words.size() < 2)
        return usage();

    const std::string &category = words[0], &op = words[1];
    std::vector<std::string> args(words.begin() + 2, words.end());
    // The path is last in both forms, so "section update 7 a.txt" keeps "7" and swaps only
    // "a.txt". The empty test guards args.back().
    if (category == "section" && (op == "new" || op == "update") && !args.empty()) {
        std::string text;
        if (!read_text(args.back(), &text)) {
            std::fprintf(stderr, "tessera-remote: cannot read '%s'\n", args.back().c_str());
            return 2;
        }
        args.back() = text;
    }
    if (category != "command" && category != "section")
        return usage();

    std::string request, reply, why;
    if (!slave_request(slave_tag(), category, op, args, &request, &why)) {
        std::fprintf(stderr, "tessera-remote: %s\n", why.c_str());
        return 2;
    }
    if (!slave_ask(host, port, request, &reply, &why)) {
        std::fprintf(stderr, "tessera-remote: %s\n", why.c_str());
        return 2;
    }
    slave_reply r;
    // A reply that does not parse is printed raw, and counts as a failure rather than a NOK.
    if (!slave_reply_parse(reply, &r)) {
        std::printf("reply    %s\n", reply.c_str());
        return 2;
    }
    std::printf("tag      %s\nstatus   %s\nfps      %s\nstate    %d (%s)\ntime     %s\n", r.tag.c_str(),
                r.ok ? "OK" : "NOK", r.fps.c_str(), r.state, state_name(r.state), r.time.c_str());
    if (!r.message.empty())
        std::printf("message  %s\n", r.message.c_str());
    return r.ok ? 0 : 1;
}
