// The window's render viewport: the rectangle every section draws into.
#pragma once

struct screen_viewport_t {
    int x = 0, y = 0;            // lower-left corner in window pixels
    int width = 0, height = 0;
    int band_height = 0;         // 16:9 band of a stretched low-quality frame
    float copy_u = 1, copy_v = 1;   // share of a render target a viewport copy fills
};

// Written by the video layer whenever the viewport is recomputed.
extern screen_viewport_t screen_viewport;
