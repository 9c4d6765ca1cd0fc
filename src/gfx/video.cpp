// Owns the render viewport record.
#include "gfx/video.h"

screen_viewport_t screen_viewport;
