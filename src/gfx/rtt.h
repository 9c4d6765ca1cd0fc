// Render targets: textures of render-target size that the viewport is copied
// into, and the multi-pass screen operations built on such copies.
#pragma once

constexpr int RTT_BUFFERS = 10;

// Texture slots; -1 until rtt_create has run (at the end of video start-up).
extern int screen_tex;
extern int screen_tex2;
extern int rtt_buffer[RTT_BUFFERS];

void rtt_create();

// Copies the render viewport into texel (0, 0) of the bound 2D texture.
void screen_copy();
// A unit-square quad showing a viewport copy (coordinates up to copy_u, copy_v).
void draw_screen_copy();
void multitexture_begin();
void multitexture_end();
void screen_blur(int texture, float radius);
void screen_bright_pass(int texture, float red, float green, float blue, int passes);
