// The thread-safe event layer over SDL's queue.
#include "remote/events.h"

#include <SDL.h>

namespace {

// A null mutex means the layer is closed; push, poll and take then go straight to SDL without
// locking.
SDL_mutex *fe_mutex;
SDL_cond *fe_cond;
SDL_TimerID fe_timer;
const char *fe_error = "";

Uint32 fe_tick(Uint32 interval, void *)
{
    // Wakes a push waiting for room even when nobody polls.
    if (fe_cond)
        SDL_CondBroadcast(fe_cond);
    // Returning the interval keeps the timer repeating; 0 would stop it.
    return interval;
}

} // namespace

int FE_Open()
{
    if (!SDL_WasInit(SDL_INIT_TIMER) && SDL_InitSubSystem(SDL_INIT_TIMER) < 0) {
        fe_error = "FE: can't add a timer";
        return -1;
    }
    // Opening again first releases what an earlier call created.
    FE_Close();
    fe_mutex = SDL_CreateMutex();
    if (!fe_mutex) {
        fe_error = "FE: can't create a mutex";
        return -1;
    }
    fe_cond = SDL_CreateCond();
    if (!fe_cond) {
        fe_error = "FE: can't create a condition variable";
        return -1;
    }
    fe_timer = SDL_AddTimer(10, fe_tick, nullptr);
    if (!fe_timer) {
        fe_error = "FE: can't add a timer";
        return -1;
    }
    return 0;
}

const char *FE_LastError()
{
    return fe_error;
}

int FE_Push(SDL_Event *event)
{
    if (!fe_mutex)
        return SDL_PushEvent(event) == 0 ? 1 : 0;
    SDL_LockMutex(fe_mutex);
    // The wait gives up the mutex, so a poll can get in and make room. A wake-up does not promise
    // space, hence the retry.
    while (SDL_PushEvent(event) < 0)
        SDL_CondWait(fe_cond, fe_mutex);
    // Passes the wake-up on to another push that may be waiting.
    SDL_CondSignal(fe_cond);
    SDL_UnlockMutex(fe_mutex);
    return 1;
}

int FE_Poll(SDL_Event *event)
{
    if (!fe_mutex)
        return SDL_PollEvent(event);
    SDL_LockMutex(fe_mutex);
    int got = SDL_PollEvent(event);
    // Taking an event out freed a place for a waiting push.
    if (got)
        SDL_CondSignal(fe_cond);
    SDL_UnlockMutex(fe_mutex);
    return got;
}

int FE_TakeUser(SDL_Event *event)
{
    if (fe_mutex)
        SDL_LockMutex(fe_mutex);
    // Unlike SDL_PollEvent, this does not gather new input from the window system; it only looks
    // at what is already queued.
    const int got = SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_EVENTMASK(SDL_USEREVENT)) == 1;
    if (fe_mutex) {
        if (got)
            SDL_CondSignal(fe_cond);
        SDL_UnlockMutex(fe_mutex);
    }
    return got;
}

void FE_Close()
{
    // The timer goes first because its callback uses the condition variable destroyed next.
    if (fe_timer) {
        SDL_RemoveTimer(fe_timer);
        fe_timer = nullptr;
    }
    if (fe_cond) {
        SDL_DestroyCond(fe_cond);
        fe_cond = nullptr;
    }
    if (fe_mutex) {
        SDL_DestroyMutex(fe_mutex);
        fe_mutex = nullptr;
    }
}
