// The editor's end of the slave protocol: building a request, sending it to
// an engine over TCP and reading its one-line answer. tessera-remote and the
// browser editor speak to the engine through these, and only these.
#pragma once

#include "remote/slave_protocol.h"

#include <string>
#include <vector>


struct slave_reply {
    std::string tag;
    bool ok = false;
    std::string fps, time, message;   // as the engine wrote them
    int state = 0;
};

// "tag::category::operation::arg::..." with its terminating zero byte. An
// argument that the protocol cannot carry (a ':' is its separator, a zero
// byte ends the request) or a request longer than the engine reads is
// refused: false, with the reason in `why`.
bool slave_request(const std::string &tag, const std::string &category, const std::string &operation,
                   const std::vector<std::string> &args, std::string *request, std::string *why);
// A tag no other request of this process or machine has used.
std::string slave_tag();
// Sends one request and reads the answer until the engine closes the
// connection (at most `seconds` of waiting); false with a reason when the
// engine cannot be reached or says nothing.
bool slave_ask(const std::string &host, const std::string &port, const std::string &request, std::string *reply,
               std::string *why, int seconds = 10);
// Requests whose order does not matter, sent all before any answer is read
// (at most SLAVE_TOGETHER_MAX connections open at once), so that an engine
// between two frames takes them at one go; each answered or not, as
// slave_ask would say.
constexpr size_t SLAVE_TOGETHER_MAX = 16;
std::vector<bool> slave_ask_together(const std::string &host, const std::string &port,
                                     const std::vector<std::string> &requests, std::vector<std::string> *replies,
                                     std::vector<std::string> *whys, int seconds = 10);
// Splits "tag::OK|NOK::fps::state::time::message"; false when the text is
// not a reply.
bool slave_reply_parse(const std::string &text, slave_reply *out);
