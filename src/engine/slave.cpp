// The slave protocol on the main thread: requests arrive as network events
// between frames, are executed against the timeline and answered at once.
// A section's edit that arrives while a frame is being drawn makes that
// frame stale: the frame asks between its sections (slave_edit_waiting),
// stops, and the edit runs before the next one is drawn.
#include "engine/slave.h"

#include "gfx/video.h"
#include "core/demo.h"
#include "engine/mainloop.h"
#include "engine/profile.h"
#include "engine/section_life.h"
#include "core/messages.h"
#include "core/script.h"
#include "core/section.h"
#include "core/spline.h"
#include "engine/timeline.h"
#include "formats/kvx_grammar.h"
#include "remote/events.h"
#include "remote/net2.h"

#include <SDL.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

int listen_socket = -1;

// Numbers in requests: the whole field must read as one.
bool read_float(const std::string &field, float *out)
{
    char tail;
    return std::sscanf(field.c_str(), "%f%c", out, &tail) == 1;
}

bool read_decimal(const std::string &field, double *out)
{
    if (field.empty())
        return false;
    char *end = nullptr;
    *out = std::strtod(field.c_str(), &end);
    return end && *end == '\0';
}

bool read_long(const std::string &field, long *out)
{
    if (field.empty())
        return false;
    char *end = nullptr;
    *out = std::strtol(field.c_str(), &end, 10);
    return end && *end == '\0';
}

// Sections named in a comma-separated list, the first match of each id.
std::vector<section *> sections_named(const char *ids)
{
    std::vector<section *> found;
    std::string id;
    for (const char *p = ids;; p++) {
        if (*p == ',' || *p == '\0') {
            if (!id.empty())
                for (section *s = demo_state.section_list; s; s = s->next)
                    if (id == s->id) {
                        found.push_back(s);
                        break;
                    }
            id.clear();
            if (!*p)
                break;
        } else {
            id += *p;
        }
    }
    return found;
}

bool loading() { return demo_state.play_state == PLAY_LOADING; }

// "tag::OK|NOK::fps::state::time::message", without a terminating zero.
std::string reply_build(const std::string &tag, bool ok, const char *message)
{
    char middle[64];
    std::snprintf(middle, sizeof middle, "::%f::%i::%f::", demo_state.fps_value, demo_state.play_state,
                  demo_state.time);
    return tag + (ok ? "::OK" : "::NOK") + middle + message;
}

} // namespace

std::string request_field(const char *request, int n)
{
    int field = 0;
    const char *p = request;
    while (*p) {
        while (*p == ':')
            p++;
        if (!*p)
            break;
        const char *start = p;
        while (*p && *p != ':')
            p++;
        if (++field == n)
            return std::string(start, (size_t)(p - start));
    }
    return "";
}

void section_new(const char *text, std::string *message)
{
    if (section_create(text, message))
        timeline_rebuild();
}

void section_toggle(const char *ids)
{
    for (section *s : sections_named(ids))
        s->enabled = s->enabled ? 0 : 1;
    if (!loading() && video_is_open())
        timeline_frame();
}

void section_delete(const char *id)
{
    std::vector<section *> found = sections_named(id);
    if (!found.empty())
        section_destroy(found[0]);
}

void section_update(const char *id, const char *text, std::string *message)
{
    // The section in place keeps playing unless its replacement loads.
    std::vector<section *> found = sections_named(id);
    section *old = found.empty() ? nullptr : found[0];
    if (!section_create(text, message))
        return;
    if (old)
        section_destroy(old);
    else
        timeline_rebuild();
}

void section_set_start(float seconds, const char *ids)
{
    for (section *s : sections_named(ids)) {
        s->start = seconds;
        section_rebind_splines(s);
    }
    timeline_rebuild();
}

void section_set_end(float seconds, const char *ids)
{
    for (section *s : sections_named(ids)) {
        s->end = seconds;
        section_rebind_splines(s);
    }
    timeline_rebuild();
}

void section_set_layer(int layer, const char *id)
{
    std::vector<section *> found = sections_named(id);
    if (!found.empty())
        found[0]->layer = layer;
    timeline_rebuild();
}

std::string command_execute(const char *request)
{
    const std::string tag = request_field(request, 1), category = request_field(request, 2),
                      op = request_field(request, 3), arg1 = request_field(request, 4),
                      arg2 = request_field(request, 5);
    char message[SLAVE_MESSAGE_SIZE] = "";
    bool ok = true;
    auto refuse = [&](const char *format, const char *what) {
        std::snprintf(message, sizeof message, format, what);
        ok = false;
    };
    demo_state_t &d = demo_state;
    float f = 0;
    double seconds = 0;
    long number = 0;
    std::string costs;

    if (category == "command") {
        if (op == "pause") {
            playback_pause();
        } else if (op == "play") {
            playback_play();
        } else if (op == "restart") {
            playback_restart();
        } else if (op == "ping") {
        } else if (op == "costs") {
            // What the frames drawn since the last question cost, for the
            // editor's cost lane (an extension: the other commands are as
            // every peer knows them).
            costs = profile_live_take();
        } else if (op == "startTime" || op == "currentTime" || op == "endTime") {
            if (!read_float(arg1, &f)) {
                refuse("Invalid number (%s)", request);
            } else if (op == "startTime") {
                f = f < 0 ? 0 : f;
                if (d.demo_end > 0 && f > d.demo_end)
                    f = d.demo_end;
                d.demo_start = f;
            } else if (op == "currentTime") {
                d.time = f < 0 ? 0 : f;
            } else {
                d.demo_end = f < 0 ? 0 : (f < d.demo_start ? d.demo_start : f);
            }
        } else {
            refuse("Unknown command (%s)", request);
        }
    } else if (category == "section") {
        std::string problem;
        const bool edits_list = op == "new" || op == "update" || op == "delete";
        if (op != "new" && op != "toggle" && op != "delete" && op != "update" && op != "setStartTime" &&
            op != "setEndTime" && op != "setLayer") {
            refuse("Unknown section (%s)", request);
        } else if (arg1.empty() || ((op == "update" || op.rfind("set", 0) == 0) && arg2.empty())) {
            refuse("Missing argument (%s)", request);
        } else if (edits_list && loading()) {
            // The loading phase walks the sections it is loading.
            refuse("Busy loading (%s)", request);
        } else if (op == "new") {
            section_new(arg1.c_str(), &problem);
        } else if (op == "toggle") {
            section_toggle(arg1.c_str());
        } else if (op == "delete") {
            section_delete(arg1.c_str());
        } else if (op == "update") {
            section_update(arg1.c_str(), arg2.c_str(), &problem);
        } else if (op == "setLayer") {
            if (read_long(arg1, &number))
                section_set_layer((int)number, arg2.c_str());
            else
                refuse("Invalid number (%s)", request);
        } else if (read_decimal(arg1, &seconds)) {
            if (op == "setStartTime")
                section_set_start((float)seconds, arg2.c_str());
            else
                section_set_end((float)seconds, arg2.c_str());
        } else {
            refuse("Invalid number (%s)", request);
        }
        if (ok && !problem.empty())
            refuse("%s", problem.c_str());
        // A section gone gives its memory back to the system: the allocator
        // keeps freed memory for itself otherwise, so a long editing session
        // would hold the most it ever needed.
        if (op == "delete" || op == "update")
            malloc_trim(0);
    } else {
        refuse("Unknown message (%s)", request);
    }

    return reply_build(tag, ok, costs.empty() ? message : costs.c_str());
}

namespace {

// What a receive event brought: the request, or that it was cut off.
struct request_text {
    std::string text;
    bool too_long = false;
};

request_text request_fetch(int socket)
{
    static char buffer[SLAVE_FETCH_SIZE + 1];
    int total = 0, n;
    while (total < SLAVE_FETCH_SIZE && (n = NET2_TCPFetch(socket, buffer + total, SLAVE_FETCH_SIZE - total)) > 0)
        total += n;
    buffer[total] = '\0';
    request_text r;
    // Requests must fit the connection's buffer; what is cut off cannot be
    // executed safely.
    r.too_long = total >= (int)SLAVE_REQUEST_MAX && !std::memchr(buffer, 0, (size_t)total);
    r.text = buffer;
    return r;
}

void request_answer(int socket, const request_text &r)
{
    const std::string reply =
        r.too_long ? reply_build(request_field(r.text.c_str(), 1), false, "Request too long") : command_execute(r.text.c_str());
    if (NET2_TCPSend(socket, reply.data(), (int)reply.size()) == -1)
        dkernel_trace("Net2: NET2_TCPSend: %s", NET2_LastError());
    NET2_TCPRelease(socket);
}

// Network events taken out of the queue while a frame was being drawn, each
// receive with its request already read; they run, in their order, before
// anything else the queue holds.
struct taken_event {
    SDL_Event event;
    request_text request;
};
std::deque<taken_event> taken;

void dispatch(const SDL_Event *event, const request_text *request)
{
    const int socket = NET2_EventSocket(event);
    switch (NET2_EventKind(event)) {
    case NET2_ERROREVENT:
        dkernel_trace("Net2: Error: %s(%d)\n", NET2_EventText(event), socket);
        std::printf("NET2_ERROREVENT\nsocket  = %d\nmessage = %s\n", socket, NET2_EventText(event));
        std::fflush(stdout);
        break;
    case NET2_ACCEPTEVENT:
        break;
    case NET2_TCPRECEIVEEVENT:
        request_answer(socket, request ? *request : request_fetch(socket));
        break;
    case NET2_TCPCLOSEEVENT:
        // The editor went away before its answer: the engine serves on.
        NET2_TCPReleaseClosed(socket);
        break;
    default:
        dkernel_trace("Net2: Unknown Network Event");
        break;
    }
}

} // namespace

void net_event(const SDL_Event *event)
{
    dispatch(event, nullptr);
}

bool slave_edit_waiting()
{
    SDL_Event event;
    while (FE_TakeUser(&event)) {
        taken_event t{event, {}};
        if (NET2_EventKind(&event) == NET2_TCPRECEIVEEVENT)
            t.request = request_fetch(NET2_EventSocket(&event));
        taken.push_back(std::move(t));
    }
    for (const taken_event &t : taken)
        if (NET2_EventKind(&t.event) == NET2_TCPRECEIVEEVENT && !t.request.too_long &&
            request_field(t.request.text.c_str(), 2) == "section")
            return true;
    return false;
}

bool slave_run_taken()
{
    if (taken.empty())
        return false;
    taken_event t = std::move(taken.front());
    taken.pop_front();
    dispatch(&t.event, NET2_EventKind(&t.event) == NET2_TCPRECEIVEEVENT ? &t.request : nullptr);
    return true;
}

void slave_start()
{
    net2_set_allowed(demo_state.slave_allow);
    net_start(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE | SDL_INIT_EVENTTHREAD);
    dkernel_trace("Net2: SDLNet has been inited successfully");
    listen_socket = NET2_TCPListen(SLAVE_PORT);
    profile_live_start();
}

void slave_stop()
{
    dkernel_trace("Network closed.\n");
    net_stop();
    listen_socket = -1;
}
