// Frame capture: screenshots on request and numbered frames while recording,
// written as 24-bit TGA files, uncompressed or run-length encoded.
#pragma once

#include <cstddef>
#include <string>

constexpr int TGA_HEADER_SIZE = 18;
constexpr int TGA_MAX_PACKET = 127;

// Encodes tightly packed RGB rows (bottom row first) as a TGA file image into
// out (its storage is reused). The pixels are left unchanged.
void tga_encode(std::string &out, const unsigned char *pixels, int width, int height, int compress);

// Picks the first free name from screen00.tga to screen99.tga; the picture is
// taken when the next frame is complete (between frames the back buffer
// holds nothing defined), by screenshot_frame_end just before it is shown.
void screenshot_save();
// Whether a path (relative to the data directory) is one the engine writes
// itself: a recorded frame or a screenshot.
bool capture_output(const char *path);
void screenshot_frame_end();
// While set, recorded frames go to the sink (with the number record_frame
// would give the file) instead of TGA files.
using frame_sink = void (*)(unsigned frame);
extern frame_sink record_sink;
void record_frame();
