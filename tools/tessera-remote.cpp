// tessera-remote: sends one request to an engine running in slave mode and
// prints its answer. Exit status 0 for OK, 1 for NOK, 2 when the engine
// cannot be reached (or the command line is wrong).
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

const char *state_name(int state)
{
    if (state & 4)
        return (state & 8) ? "paused - RW" : (state & 16) ? "paused - FF" : "paused";
    return (state & 8) ? "play - RW" : (state & 16) ? "play - FF" : "play";
}

} // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1", port = "28000";
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--host" || a == "--port") && i + 1 < argc)
            (a == "--host" ? host : port) = argv[++i];
        else if (a == "--help")
            return std::fputs(usage_text, stdout), 0;
        else if (a == "--version")
            return std::printf("tessera-remote %s\n", TESSERA_VERSION), 0;
        else
            words.push_back(a);
    }
    if (words.size() < 2)
        return usage();

    const std::string &category = words[0], &op = words[1];
    std::vector<std::string> args(words.begin() + 2, words.end());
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

    // A fresh tag: the process and the time, so replies can be told apart.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char tag[64];
    std::snprintf(tag, sizeof tag, "r%ld%06ld%d", (long)tv.tv_sec, (long)tv.tv_usec, (int)getpid());
    std::string request = std::string(tag) + "::" + category + "::" + op;
    for (const std::string &a : args)
        request += "::" + a;
    request += '\0';

    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
        std::fprintf(stderr, "tessera-remote: cannot resolve %s:%s\n", host.c_str(), port.c_str());
        return 2;
    }
    int fd = -1;
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) {
        std::fprintf(stderr, "tessera-remote: cannot connect to %s:%s\n", host.c_str(), port.c_str());
        return 2;
    }
    struct timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
        close(fd);
        std::fprintf(stderr, "tessera-remote: the request could not be sent\n");
        return 2;
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, (size_t)n);
    close(fd);
    if (reply.empty()) {
        std::fprintf(stderr, "tessera-remote: no answer\n");
        return 2;
    }

    // tag::status::fps::state::time::message (the message may be empty).
    std::vector<std::string> f;
    size_t at = 0;
    for (int k = 0; k < 5; k++) {
        size_t sep = reply.find("::", at);
        if (sep == std::string::npos)
            break;
        f.push_back(reply.substr(at, sep - at));
        at = sep + 2;
    }
    f.push_back(reply.substr(at));
    if (f.size() < 6) {
        std::printf("reply    %s\n", reply.c_str());
        return 2;
    }
    int state = std::atoi(f[3].c_str());
    std::printf("tag      %s\nstatus   %s\nfps      %s\nstate    %d (%s)\ntime     %s\n", f[0].c_str(), f[1].c_str(),
                f[2].c_str(), state, state_name(state), f[4].c_str());
    if (!f[5].empty())
        std::printf("message  %s\n", f[5].c_str());
    return f[1] == "OK" ? 0 : 1;
}
