// The slave command protocol: a remote editor drives playback and edits
// sections live over TCP port 28000, one request per connection, answered
// with "tag::OK|NOK::fps::state::time::message".
#pragma once

#include "remote/slave_protocol.h"

#include <string>

union SDL_Event;
struct section;

constexpr int SLAVE_MESSAGE_SIZE = 1000;
constexpr int SLAVE_FETCH_SIZE = 4096;

void slave_start();
void slave_stop();
void net_event(const SDL_Event *event);
// Between a frame's sections: takes the network's events out of the queue
// (reading their requests) and says whether one of them edits sections, so
// that the frame being drawn is already stale.
bool slave_edit_waiting();
// Runs the oldest event taken so; false when none is left.
bool slave_run_taken();
std::string command_execute(const char *request);
// Field n (from 1) of the request: runs of ':' separate, empty fields do not
// count; "" when there are fewer fields.
std::string request_field(const char *request, int n);

void section_new(const char *text, std::string *message);
void section_toggle(const char *ids);
void section_delete(const char *id);
void section_update(const char *id, const char *text, std::string *message);
void section_set_start(float seconds, const char *ids);
void section_set_end(float seconds, const char *ids);
void section_set_layer(int layer, const char *id);
