// The event layer: the SDL event queue made safe for two threads. A push
// waits while the queue is full; a poll (or a 10 ms timer) wakes it.
#pragma once

union SDL_Event;

int FE_Open();
const char *FE_LastError();
int FE_Push(SDL_Event *event);
int FE_Poll(SDL_Event *event);
// Takes the oldest user event (the network's) out of the queue, leaving any
// other event where it is: 0 when there is none.
int FE_TakeUser(SDL_Event *event);
void FE_Close();
