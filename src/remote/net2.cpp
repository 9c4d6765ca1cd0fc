// The network thread and its socket table. Lock order: the data mutex, then
// the SDL_net mutex; the data mutex is released while an event is pushed, so
// a full SDL queue never blocks the main thread's fetch or send.
#include "remote/net2.h"

#include "platform/platform.h"
#include "remote/events.h"

#include <SDL.h>
#include <SDL_net.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

enum socket_kind : uint8_t { KIND_FREE = 0, KIND_LISTEN = 1, KIND_TCP = 2 };
enum socket_state : uint8_t {
    STATE_NEW = 1,
    STATE_ACTIVE = 2,
    STATE_CLOSED = 4,
    STATE_ADD = 8,
    STATE_REMOVE = 16,
};

struct net_socket {
    uint8_t kind = KIND_FREE;
    uint8_t state = 0;
    TCPsocket sock = nullptr;
    int port = 0;
    int buffered = 0;
    char buffer[NET2_BUFFER_SIZE];
    bool posted = false;           // a receive event awaits fetching
    Uint32 opened_at = 0;          // accept time
    Uint32 last_data_at = 0;
    bool got_request = false;      // a complete request was posted
    bool overflow = false;         // more than the buffer holds arrived
    bool overflow_ended = false;   // its zero byte came among the discarded bytes
};

// SDL_net watches "generic" sockets, each a ready flag followed by the
// descriptor it selects on; a pipe's reading end in that shape lets the main
// thread wake the network thread out of its wait (a reply queued, a
// connection released) instead of leaving it for the next 10 ms pass.
struct wake_socket {
    int ready;
    int channel;
};

struct net_state {
    bool started = false;
    SDL_mutex *data = nullptr;
    SDL_mutex *sdlnet = nullptr;
    SDL_cond *cond = nullptr;
    SDLNet_SocketSet set = nullptr;
    SDL_Thread *thread = nullptr;
    // Fixed, so that a reference to an entry stays valid while others are
    // taken; table_used is one past the highest entry ever taken.
    net_socket table[NET2_MAX_SOCKETS];
    int table_used = 0;
    int next_free = 0;
    bool wait = false;
    bool stop = false;
    const char *error = "";
    int connections = 0;
    wake_socket wake{0, -1};
    int wake_write = -1;           // -1: no wake pipe, the thread polls every 10 ms
} net;

void wake_thread()
{
    if (net.wake_write >= 0) {
        const char byte = 0;
        // A full pipe already holds a wake-up: nothing more to do.
        [[maybe_unused]] ssize_t n = write(net.wake_write, &byte, 1);
    }
}

void wake_drain()
{
    char bytes[64];
    while (read(net.wake.channel, bytes, sizeof bytes) > 0) {
    }
}

// Adds the wake pipe to the set and checks once that SDL_net sees it; a
// library that does not leaves the thread polling as before.
void wake_open()
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    net.wake = {0, fds[0]};
    auto generic = reinterpret_cast<SDLNet_GenericSocket>(&net.wake);
    bool works = SDLNet_AddSocket(net.set, generic) >= 0;
    const char byte = 0;
    works = works && write(fds[1], &byte, 1) == 1 && SDLNet_CheckSockets(net.set, 0) == 1 && net.wake.ready;
    if (!works) {
        SDLNet_DelSocket(net.set, generic);
        close(fds[0]);
        close(fds[1]);
        net.wake = {0, -1};
        return;
    }
    wake_drain();
    net.wake_write = fds[1];
}

void wake_close()
{
    if (net.wake_write < 0)
        return;
    SDLNet_DelSocket(net.set, reinterpret_cast<SDLNet_GenericSocket>(&net.wake));
    close(net.wake.channel);
    close(net.wake_write);
    net.wake = {0, -1};
    net.wake_write = -1;
}

struct allow_rule {
    uint32_t address, mask;   // host byte order
};
std::vector<allow_rule> allowed_peers;

bool net_started_by_us = false;

void set_error(const char *text) { net.error = text; }

// Posts an event; the data mutex must be held and is released meanwhile.
void post(int kind, int socket, void *data2)
{
    SDL_Event e{};
    e.type = NET2_USER_EVENT;
    e.user.type = NET2_USER_EVENT;
    e.user.code = kind;
    e.user.data1 = reinterpret_cast<void *>((intptr_t)socket);
    e.user.data2 = data2;
    SDL_UnlockMutex(net.data);
    FE_Push(&e);
    SDL_LockMutex(net.data);
}

void post_error(int socket, const char *text)
{
    set_error(text);
    post(NET2_ERROREVENT, socket, const_cast<char *>(text));
}

int table_take(uint8_t kind)
{
    const int size = net.table_used;
    int taken = -1;
    for (int k = 0; k < size && taken < 0; k++) {
        int i = (net.next_free + k) % size;
        if (net.table[i].kind == KIND_FREE) {
            net.next_free = (i + 1) % size;
            taken = i;
        }
    }
    if (taken < 0) {
        if (size >= NET2_MAX_SOCKETS)
            return -1;
        taken = net.table_used++;
    }
    net.table[taken] = net_socket{};
    net.table[taken].kind = kind;
    net.table[taken].state = STATE_NEW;
    return taken;
}

void socket_close(net_socket &s)
{
    SDL_LockMutex(net.sdlnet);
    if (s.sock) {
        SDLNet_TCP_DelSocket(net.set, s.sock);
        SDLNet_TCP_Close(s.sock);
    }
    SDL_UnlockMutex(net.sdlnet);
    if (s.kind == KIND_TCP)
        net.connections--;
    s = net_socket{};
}

// A request is complete at its zero byte or when the peer has gone quiet. A
// request longer than the buffer is complete once its end has been read and
// thrown away, so that closing the connection does not reset it before the
// peer has read its answer.
bool request_complete(const net_socket &s, Uint32 now)
{
    if (s.buffered == 0)
        return false;
    if (s.overflow_ended || std::memchr(s.buffer, 0, (size_t)s.buffered))
        return true;
    return now - s.last_data_at >= NET2_REQUEST_QUIET_MS;
}

// Reads and drops what a connection sends; false when the peer has closed.
bool receive_discard(net_socket &s, Uint32 now, bool *zero_seen)
{
    char scratch[4096];
    SDL_LockMutex(net.sdlnet);
    int n = SDLNet_TCP_Recv(s.sock, scratch, sizeof scratch);
    SDL_UnlockMutex(net.sdlnet);
    if (n <= 0)
        return false;
    if (zero_seen && std::memchr(scratch, 0, (size_t)n))
        *zero_seen = true;
    s.last_data_at = now;
    return true;
}

void accept_on(int index)
{
    SDL_LockMutex(net.sdlnet);
    TCPsocket client = SDLNet_TCP_Accept(net.table[index].sock);
    SDL_UnlockMutex(net.sdlnet);
    if (!client)
        return;
    IPaddress *peer = SDLNet_TCP_GetPeerAddress(client);
    if (!peer || !net2_peer_allowed(peer->host)) {
        SDL_LockMutex(net.sdlnet);
        SDLNet_TCP_Close(client);
        SDL_UnlockMutex(net.sdlnet);
        post_error(index, "NET2: a connection from a peer that is not allowed was refused");
        return;
    }
    int slot = net.connections < NET2_MAX_CONNECTIONS ? table_take(KIND_TCP) : -1;
    if (slot < 0) {
        SDL_LockMutex(net.sdlnet);
        SDLNet_TCP_Close(client);
        SDL_UnlockMutex(net.sdlnet);
        post_error(index, "NET2: a TCP accept failed");
        return;
    }
    net_socket &s = net.table[slot];
    s.sock = client;
    s.state = STATE_ADD;
    s.opened_at = s.last_data_at = SDL_GetTicks();
    net.connections++;
    wake_thread();   // the next pass adds it to the set at once
    post(NET2_ACCEPTEVENT, slot, reinterpret_cast<void *>((intptr_t)net.table[index].port));
}

void peer_closed(int index);

void receive_on(int index, Uint32 now)
{
    net_socket &s = net.table[index];
    // One request per connection: what follows a request, or overflows the
    // buffer, is read and dropped.
    if (s.got_request || (s.buffered == NET2_BUFFER_SIZE && !std::memchr(s.buffer, 0, (size_t)s.buffered))) {
        if (!s.got_request)
            s.overflow = true;
        if (!receive_discard(s, now, s.got_request ? nullptr : &s.overflow_ended))
            peer_closed(index);
        return;
    }
    if (s.buffered == NET2_BUFFER_SIZE) {
        net.wait = true;
        return;
    }
    SDL_LockMutex(net.sdlnet);
    int n = SDLNet_TCP_Recv(s.sock, s.buffer + s.buffered, NET2_BUFFER_SIZE - s.buffered);
    SDL_UnlockMutex(net.sdlnet);
    if (n <= 0) {
        peer_closed(index);
        return;
    }
    s.buffered += n;
    s.last_data_at = now;
}

// The peer has closed (or the connection failed): bytes it sent before are
// still delivered, then the close is announced.
void peer_closed(int index)
{
    net.table[index].state = STATE_CLOSED;
    if (net.table[index].buffered > 0 && !net.table[index].posted) {
        net.table[index].posted = true;
        post(NET2_TCPRECEIVEEVENT, index, reinterpret_cast<void *>(-1));
    }
    post(NET2_TCPCLOSEEVENT, index, reinterpret_cast<void *>(-1));
}

int network_thread(void *)
{
    SDL_LockMutex(net.data);
    while (!net.stop) {
        SDL_UnlockMutex(net.data);
        if (SDLNet_CheckSockets(net.set, 10) < 0) {
            SDL_LockMutex(net.data);
            set_error("NET2: the CheckSockets call failed");
            SDL_UnlockMutex(net.data);
            SDL_Delay(10);
        }
        SDL_LockMutex(net.data);
        if (net.wake_write >= 0 && net.wake.ready)
            wake_drain();
        while (net.wait && !net.stop)
            SDL_CondWait(net.cond, net.data);
        const Uint32 now = SDL_GetTicks();
        for (int i = 0; i < net.table_used && !net.stop; i++) {
            net_socket &s = net.table[i];
            if (s.kind == KIND_FREE)
                continue;
            if (s.state == STATE_ADD) {
                SDL_LockMutex(net.sdlnet);
                int added = SDLNet_TCP_AddSocket(net.set, s.sock);
                SDL_UnlockMutex(net.sdlnet);
                if (added < 0) {
                    net.table[i].state = STATE_REMOVE;
                    post_error((int)i, "NET2: can't add a TCP socket to the socket set");
                } else {
                    net.table[i].state = STATE_ACTIVE;
                }
                continue;
            }
            if (s.state == STATE_REMOVE) {
                socket_close(s);
                continue;
            }
            if (s.state != STATE_ACTIVE)
                continue;
            if (s.kind == KIND_LISTEN) {
                if (SDLNet_SocketReady(s.sock))
                    accept_on((int)i);
                continue;
            }
            if (SDLNet_SocketReady(s.sock))
                receive_on((int)i, now);
            net_socket &c = net.table[i];
            if (c.state != STATE_ACTIVE)
                continue;
            if (!c.posted && request_complete(c, now)) {
                c.posted = true;
                c.got_request = true;
                post(NET2_TCPRECEIVEEVENT, (int)i, reinterpret_cast<void *>(-1));
            } else if (!c.got_request && now - c.opened_at >= NET2_REQUEST_DEADLINE_MS) {
                // Silent or too slow: dropped without an answer.
                socket_close(c);
            }
        }
    }
    SDL_UnlockMutex(net.data);
    return 0;
}

bool parse_rule(const std::string &item, allow_rule *rule)
{
    unsigned a = 0, b = 0, c = 0, d = 0, bits = 32;
    char tail = 0;
    std::string text = item;
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        if (std::sscanf(text.c_str() + slash + 1, "%u%c", &bits, &tail) != 1 || bits > 32)
            return false;
        text.resize(slash);
    }
    int parts = std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    if (parts < 1 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    // "192.168.1." and "10." name prefixes of whole octets.
    if (slash == std::string::npos && parts < 4)
        bits = 8u * (unsigned)parts;
    rule->address = a << 24 | b << 16 | c << 8 | d;
    rule->mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    rule->address &= rule->mask;
    return true;
}

} // namespace

void net2_set_allowed(const std::string &extra)
{
    allowed_peers.clear();
    std::string item;
    for (size_t i = 0; i <= extra.size(); i++) {
        char ch = i < extra.size() ? extra[i] : ',';
        if (ch == ',' || ch == ' ' || ch == '\t') {
            allow_rule r;
            if (!item.empty() && parse_rule(item, &r))
                allowed_peers.push_back(r);
            item.clear();
        } else {
            item += ch;
        }
    }
}

bool net2_peer_allowed(unsigned host_network_order)
{
    const uint32_t host = ntohl(host_network_order);
    if ((host >> 24) == 127)
        return true;
    for (const allow_rule &r : allowed_peers)
        if ((host & r.mask) == r.address)
            return true;
    return false;
}

int NET2_Start()
{
    if (net.started)
        return 0;
    net.error = "";
    net.data = SDL_CreateMutex();
    net.sdlnet = SDL_CreateMutex();
    if (!net.data || !net.sdlnet) {
        set_error("NET2: can't create a mutex");
        return -1;
    }
    net.cond = SDL_CreateCond();
    if (!net.cond) {
        set_error("NET2: can't create a condition variable");
        return -1;
    }
    net.set = SDLNet_AllocSocketSet(NET2_MAX_SOCKETS + 1);   // and the wake pipe
    if (!net.set) {
        set_error("NET2: out of memory");
        return -1;
    }
    wake_open();
    net.table_used = 0;
    net.next_free = 0;
    net.connections = 0;
    net.stop = net.wait = false;
    net.thread = SDL_CreateThread(network_thread, nullptr);
    if (!net.thread) {
        set_error("NET2: can't start the network thread");
        return -1;
    }
    net.started = true;
    return 0;
}

void NET2_Stop()
{
    if (!net.started)
        return;
    SDL_LockMutex(net.data);
    net.stop = true;
    net.wait = false;
    SDL_CondSignal(net.cond);
    SDL_UnlockMutex(net.data);
    // Discard what the thread posted; a push waiting for room then finishes.
    SDL_Event e;
    while (FE_Poll(&e)) {
    }
    SDL_WaitThread(net.thread, nullptr);
    net.thread = nullptr;
    for (int i = 0; i < net.table_used; i++)
        if (net.table[i].kind != KIND_FREE)
            socket_close(net.table[i]);
    net.table_used = 0;
    wake_close();
    SDLNet_FreeSocketSet(net.set);
    net.set = nullptr;
    SDL_DestroyCond(net.cond);
    SDL_DestroyMutex(net.sdlnet);
    SDL_DestroyMutex(net.data);
    net.cond = nullptr;
    net.sdlnet = net.data = nullptr;
    net.error = "";
    net.started = false;
}

int NET2_TCPListen(int port)
{
    if (!net.started)
        return -1;
    SDL_LockMutex(net.data);
    IPaddress ip;
    if (SDLNet_ResolveHost(&ip, nullptr, (Uint16)port) < 0) {
        set_error("NET2: can't resolve that host name or address");
        SDL_UnlockMutex(net.data);
        return -1;
    }
    int slot = table_take(KIND_LISTEN);
    if (slot < 0) {
        set_error("NET2: out of memory");
        SDL_UnlockMutex(net.data);
        return -1;
    }
    SDL_LockMutex(net.sdlnet);
    TCPsocket sock = SDLNet_TCP_Open(&ip);
    SDL_UnlockMutex(net.sdlnet);
    if (!sock) {
        net.table[slot] = net_socket{};
        set_error("NET2: can't open a socket");
        SDL_UnlockMutex(net.data);
        return -1;
    }
    net.table[slot].sock = sock;
    net.table[slot].port = port;
    net.table[slot].state = STATE_ADD;
    SDL_UnlockMutex(net.data);
    return slot;
}

int NET2_TCPFetch(int socket, char *buffer, int length)
{
    if (!net.started || length <= 0)
        return 0;
    SDL_LockMutex(net.data);
    int n = 0;
    if (socket >= 0 && socket < net.table_used && net.table[socket].kind == KIND_TCP) {
        net_socket &s = net.table[socket];
        n = s.buffered < length ? s.buffered : length;
        std::memcpy(buffer, s.buffer, (size_t)n);
        std::memmove(s.buffer, s.buffer + n, (size_t)(s.buffered - n));
        s.buffered -= n;
        if (s.buffered == 0)
            s.posted = false;
        net.wait = false;
        SDL_CondSignal(net.cond);
    }
    SDL_UnlockMutex(net.data);
    return n;
}

int NET2_TCPSend(int socket, const char *data, int length)
{
    if (!net.started)
        return -1;
    if (length <= 0)
        return 0;
    SDL_LockMutex(net.data);
    int result = -1;
    if (socket >= 0 && socket < net.table_used && net.table[socket].kind == KIND_TCP &&
        (net.table[socket].state == STATE_ACTIVE || net.table[socket].state == STATE_ADD)) {
        SDL_LockMutex(net.sdlnet);
        int sent = SDLNet_TCP_Send(net.table[socket].sock, data, length);
        SDL_UnlockMutex(net.sdlnet);
        if (sent < length) {
            net.table[socket].state = STATE_CLOSED;
            set_error("NET2: can't send TCP data, expect a close event");
            post(NET2_TCPCLOSEEVENT, socket, reinterpret_cast<void *>(-1));
        } else {
            result = length;
        }
    } else {
        set_error("NET2: you can't do a TCP send on that socket");
    }
    SDL_UnlockMutex(net.data);
    return result;
}

void NET2_TCPRelease(int socket)
{
    if (!net.started)
        return;
    SDL_LockMutex(net.data);
    if (socket >= 0 && socket < net.table_used &&
        (net.table[socket].kind == KIND_TCP || net.table[socket].kind == KIND_LISTEN)) {
        net.table[socket].state = STATE_REMOVE;
        wake_thread();
    }
    SDL_UnlockMutex(net.data);
}

void NET2_TCPReleaseClosed(int socket)
{
    if (!net.started)
        return;
    SDL_LockMutex(net.data);
    if (socket >= 0 && socket < net.table_used && net.table[socket].kind == KIND_TCP &&
        net.table[socket].state == STATE_CLOSED) {
        net.table[socket].state = STATE_REMOVE;
        wake_thread();
    }
    SDL_UnlockMutex(net.data);
}

const char *NET2_LastError()
{
    return net.error;
}

int NET2_EventKind(const SDL_Event *event)
{
    return event->user.code;
}

int NET2_EventSocket(const SDL_Event *event)
{
    return (int)reinterpret_cast<intptr_t>(event->user.data1);
}

const char *NET2_EventText(const SDL_Event *event)
{
    return static_cast<const char *>(event->user.data2);
}

void net_start(unsigned sdl_flags)
{
    // A peer that resets its connection must not end the engine.
    std::signal(SIGPIPE, SIG_IGN);
    const char *failure = nullptr;
    if (SDL_Init(sdl_flags) < 0)
        failure = SDL_GetError();
    else if (SDLNet_Init() < 0)
        failure = SDL_GetError();
    else if (FE_Open() < 0)
        failure = FE_LastError();
    else if (NET2_Start() < 0)
        failure = NET2_LastError();
    if (failure) {
        std::printf("Failed to initialize SDL error=%s\n", failure);
        std::fflush(stdout);
        message_box("ERROR", "Failed to initialize SDL");
        std::exit(1);
    }
    if (!net_started_by_us) {
        net_started_by_us = true;
        std::atexit(net_stop);
    }
}

void net_stop()
{
    NET2_Stop();
    FE_Close();
    if (net_started_by_us) {
        SDLNet_Quit();
        net_started_by_us = false;
    }
}
