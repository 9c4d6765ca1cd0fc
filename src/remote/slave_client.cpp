// The slave protocol's client side, on plain sockets.
#include "remote/slave_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

// Builds "::"-separated requests, carries each over its own TCP connection and splits answers into
// fields. slave_request joins the parts and ends them with a zero byte; slave_ask and
// slave_ask_together hand such text to request_send, which returns an open socket, and then to
// reply_receive, which reads until the peer closes and closes the socket itself. slave_reply_parse
// is a separate step on the text received. The counter behind slave_tag is the one piece of state
// kept between calls.
bool slave_request(const std::string &tag, const std::string &category, const std::string &operation,
                   const std::vector<std::string> &args, std::string *request, std::string *why)
{
    std::string text = tag + "::" + category + "::" + operation;
    for (const std::string &a : args) {
        // find gives npos, the largest size_t, for a character that is absent, so the minimum
        // below is the first offender and comparing it with colon tells which one it was.
        const size_t colon = a.find(':'), zero = a.find('\0');
        if (colon != std::string::npos || zero != std::string::npos) {
            const size_t at = std::min(colon, zero);
            const int line = 1 + (int)std::count(a.begin(), a.begin() + (long)at, '\n');
            *why = std::string("the protocol cannot carry ") + (colon == at ? "a ':'" : "a zero byte") +
                   " (line " + std::to_string(line) + " of the text)";
            return false;
        }
        text += "::" + a;
    }
    // The engine reads a request into a buffer of this size.
    if (text.size() + 1 > SLAVE_REQUEST_MAX) {
        *why = "the request would be " + std::to_string(text.size() + 1) + " bytes; the protocol carries at most " +
               std::to_string(SLAVE_REQUEST_MAX);
        return false;
    }
    *request = text + '\0';
    return true;
}

std::string slave_tag()
{
    // Separates tags made within the same microsecond, also by different threads. At second 5,
    // microsecond 42, process 77, the first tag is "r500004277-0".
    static std::atomic<unsigned> count{0};
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char tag[64];
    std::snprintf(tag, sizeof tag, "r%ld%06ld%d-%u", (long)tv.tv_sec, (long)tv.tv_usec, (int)getpid(), count++);
    return tag;
}

namespace {

// A connection with the request sent, or -1 with the reason.
int request_send(const std::string &host, const std::string &port, const std::string &request, std::string *why,
                 int seconds)
{
    addrinfo hints{}, *res = nullptr;
    // Allows IPv4 and IPv6 alike, so a name may resolve to several addresses, which the loop below
    // tries in turn.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
        *why = "cannot resolve " + host + ":" + port;
        return -1;
    }
    int fd = -1;
    // Ends at the first address that connects. A failed socket is closed and fd set back to -1, so
    // fd is negative afterwards exactly when no address worked.
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) {
        *why = "cannot connect to " + host + ":" + port;
        return -1;
    }
    struct timeval timeout = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // MSG_NOSIGNAL makes a connection closed by the peer an error return here; without it SIGPIPE
    // could end the process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
        close(fd);
        *why = "the request could not be sent";
        return -1;
    }
    return fd;
}

// The answer: read until the engine closes the connection, which is closed.
bool reply_receive(int fd, std::string *reply, std::string *why)
{
    reply->clear();
    char buf[4096];
    ssize_t n;
    // Zero means the peer closed, a negative value an error or the receive timeout. Both end the
    // loop, and whatever arrived before still counts as the answer.
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply->append(buf, (size_t)n);
    close(fd);
    if (reply->empty()) {
        *why = "no answer";
        return false;
    }
    return true;
}

} // namespace

bool slave_ask(const std::string &host, const std::string &port, const std::string &request, std::string *reply,
               std::string *why, int seconds)
{
    const int fd = request_send(host, port, request, why, seconds);
    // request_send has already given its reason when fd is negative, so nothing is received then.
    return fd >= 0 && reply_receive(fd, reply, why);
}

std::vector<bool> slave_ask_together(const std::string &host, const std::string &port,
                                     const std::vector<std::string> &requests, std::vector<std::string> *replies,
                                     std::vector<std::string> *whys, int seconds)
{
    const size_t n = requests.size();
    std::vector<bool> answered(n, false);
    replies->assign(n, "");
    whys->assign(n, "");
    // Works in batches: with 40 requests they are 0 to 15, 16 to 31 and 32 to 39, each batch fully
    // read before the next one connects.
    for (size_t first = 0; first < n; first += SLAVE_TOGETHER_MAX) {
        const size_t last = std::min(n, first + SLAVE_TOGETHER_MAX);
        std::vector<int> fds;
        for (size_t k = first; k < last; k++)
            fds.push_back(request_send(host, port, requests[k], &(*whys)[k], seconds));
        // A request that could not be sent left -1 in its place, which keeps fds in step with the
        // requests; its reason is already in whys.
        for (size_t k = first; k < last; k++)
            if (fds[k - first] >= 0)
                answered[k] = reply_receive(fds[k - first], &(*replies)[k], &(*whys)[k]);
    }
    return answered;
}

bool slave_reply_parse(const std::string &text, slave_reply *out)
{
    // The message is last and may itself hold "::".
    std::vector<std::string> f;
    size_t at = 0;
    // Five separators are required. "t::OK::60::1::2.5::a::b" gives t, OK, 60, 1 and 2.5, and
    // leaves "a::b" as the message.
    for (int k = 0; k < 5; k++) {
        const size_t sep = text.find("::", at);
        if (sep == std::string::npos)
            return false;
        f.push_back(text.substr(at, sep - at));
        at = sep + 2;
    }
    if (f[1] != "OK" && f[1] != "NOK")
        return false;
    // Written only after both checks, so a text that is refused leaves *out as it was.
    out->tag = f[0];
    out->ok = f[1] == "OK";
    out->fps = f[2];
    out->state = std::atoi(f[3].c_str());
    out->time = f[4];
    out->message = text.substr(at);
    return true;
}
