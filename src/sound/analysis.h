// What the editor shows under its ruler: a piece of music's loudness over
// time and the beats the engine's own detector finds in it, found the way a
// recorded production finds them (the offline mixer, one frame's samples
// after each frame, the detector run on every frame's spectrum).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int SOUND_PEAKS_PER_SECOND = 50;

struct sound_analysis {
    std::vector<float> peaks;    // the loudest sample (0..1) of each 1/SOUND_PEAKS_PER_SECOND s
    std::vector<double> beats;   // seconds from the music's start at which the beat level jumps to 1
    double seconds = 0;          // the music's length
};

// Opens the offline mixer and starts the music on it (what the analyses of
// the editor decode with); false with a reason, the mixer closed again. The
// caller closes the stream and then the mixer.
struct mix_stream;
bool sound_open_offline(const void *data, size_t size, mix_stream **stream, std::string *why);

// `params` are the sound section's three (history start, threshold, decay),
// or null for its defaults; `fps` is the frame rate the timeline steps at.
// False with a reason when the data is not music the engine plays.
bool sound_analyse(const void *data, size_t size, float fps, const float *params, sound_analysis *out,
                   std::string *why);
