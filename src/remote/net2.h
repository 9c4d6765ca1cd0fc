// The network layer: one background thread watches a listening socket and
// its connections through SDL_net, buffers what arrives (1024 bytes per
// connection) and posts SDL user events; the main thread fetches, sends and
// releases. Only TCP is provided: nothing in the engine speaks UDP.
#pragma once

#include <cstddef>
#include <string>

union SDL_Event;

enum net2_event_kind : int {
    NET2_ERROREVENT = 0,
    NET2_ACCEPTEVENT = 1,
    NET2_TCPRECEIVEEVENT = 2,
    NET2_TCPCLOSEEVENT = 3,
    NET2_UDPRECEIVEEVENT = 4,
};

constexpr int NET2_USER_EVENT = 24;          // SDL_USEREVENT
constexpr int NET2_MAX_SOCKETS = 1024;       // the socket table
// Open connections at once: well below what select() can watch.
constexpr int NET2_MAX_CONNECTIONS = 64;
constexpr int NET2_BUFFER_SIZE = 1024;
// A connection that has not sent a whole request by then is dropped.
constexpr unsigned NET2_REQUEST_DEADLINE_MS = 5000;
// A request without its final zero byte counts as complete when nothing
// more has arrived for this long.
constexpr unsigned NET2_REQUEST_QUIET_MS = 100;

int NET2_Start();
void NET2_Stop();
int NET2_TCPListen(int port);
int NET2_TCPFetch(int socket, char *buffer, int length);
int NET2_TCPSend(int socket, const char *data, int length);
void NET2_TCPRelease(int socket);
// Releases a connection only when it is closed or already being released, so
// that a late close event cannot end a newer connection that reuses the number.
void NET2_TCPReleaseClosed(int socket);
const char *NET2_LastError();

int NET2_EventKind(const SDL_Event *event);
int NET2_EventSocket(const SDL_Event *event);
const char *NET2_EventText(const SDL_Event *event);

// Peers allowed to connect: loopback always, plus the comma-separated IPv4
// addresses, prefixes ("192.168.1.") or networks ("10.0.0.0/8") in `extra`.
void net2_set_allowed(const std::string &extra);
// host is in network byte order, as SDL_net keeps it.
bool net2_peer_allowed(unsigned host_network_order);

// SDL, SDL_net, the event layer and the network layer, in this order; any
// failure ends the program. net_stop undoes it (safe to call twice).
void net_start(unsigned sdl_flags);
void net_stop();
