// The window and its OpenGL context, the render viewport inside it, and the
// three steps that frame every picture: begin, end and present.
#pragma once

struct screen_viewport_t {
    int x = 0, y = 0;            // lower-left corner in window pixels
    int width = 0, height = 0;
    int band_height = 0;         // 16:9 band of a stretched low-quality frame
    float copy_u = 1, copy_v = 1;   // share of a render target a viewport copy fills
};

// Recomputed by viewport_update (twice a frame) from the gl_ variables.
extern screen_viewport_t screen_viewport;

// Opens SDL video, the window and the context, probes the driver, sets the
// default state and makes the render targets.
void video_init();
void video_shutdown();
// Whether a window and its context are open to draw into.
bool video_is_open();
void viewport_update();
void frame_begin(int clear);
void frame_end();
void frame_present();
