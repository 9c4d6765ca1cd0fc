// A live picture of the engine for the browser editor: a small JPEG of
// frames as they are shown, written to a pipe the editor reads. The frame is
// read back on the main thread only when the encoder is free and the last
// picture is old enough, so the engine never waits for the editor.
#pragma once

#include <cstdint>
#include <string>

constexpr int PREVIEW_WIDTH = 640, PREVIEW_HEIGHT = 360;   // the most a picture has
constexpr int PREVIEW_FPS = 30;                            // the most pictures a second
constexpr int PREVIEW_QUALITY = 80;

// Each picture on the pipe: this header, then `size` bytes of JPEG.
struct preview_header {
    char magic[4];          // "TPV1"
    uint32_t frame;         // the engine's frame count
    uint32_t size;
    float time;             // the timeline second it shows
};

// Starts sending pictures to `fd` (a pipe's writing end).
void preview_start(int fd);
void preview_stop();
// Called once the frame is drawn, before anything is drawn over it.
void preview_frame();

// Shrinks packed RGB rows (bottom row first, as GL reads them) to fit
// PREVIEW_WIDTH x PREVIEW_HEIGHT, averaging each box of pixels, top row
// first; the new size goes to out_w, out_h.
void preview_shrink(const unsigned char *rgb, int w, int h, std::string &out, int *out_w, int *out_h);
// A JPEG of packed RGB rows (top row first).
bool preview_jpeg(const unsigned char *rgb, int w, int h, int quality, std::string &out);
