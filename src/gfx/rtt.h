// Render targets: textures of render-target size that the viewport is copied
// into. Made once at the end of video start-up.
#pragma once

constexpr int RTT_BUFFERS = 10;

// Texture slots; -1 until rtt_create has run.
extern int screen_tex;
extern int screen_tex2;
extern int rtt_buffer[RTT_BUFFERS];

void rtt_create();
