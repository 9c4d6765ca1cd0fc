// Drum tracks of known tempo for the tempo estimator's tests and benchmark:
// a kick, a snare and hi-hats over a quiet chord, every hit placed to the
// sample, and the bytes of a WAV file the mixer plays.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct track_recipe {
    const char *name;
    double bpm;
    double first_beat;       // seconds: bar 1's first beat
    int bars;
    const char *pattern;     // "four", "break", "swing", "none" (random hits), "silence"
    int change_bar = 0;      // from this bar on, change_bpm (0: none)
    double change_bpm = 0;
};

constexpr int TRACK_RATE = 44100;

namespace track_detail {

struct noise {
    uint32_t state = 12345;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (double)(state >> 8) / (double)(1u << 24) * 2 - 1;
    }
};

inline void add_kick(std::vector<float> &out, double at, double gain)
{
    const long first = std::lround(at * TRACK_RATE);
    double phase = 0;
    for (long i = 0; i < TRACK_RATE / 4 && first + i < (long)out.size(); i++) {
        const double t = (double)i / TRACK_RATE;
        phase += 2 * M_PI * (50 + 70 * std::exp(-t / 0.03)) / TRACK_RATE;
        out[(size_t)(first + i)] += (float)(gain * std::sin(phase) * std::exp(-t / 0.08));
    }
}

inline void add_noise_hit(std::vector<float> &out, double at, double gain, double decay, double tone, noise &rng)
{
    const long first = std::lround(at * TRACK_RATE);
    double last = 0;
    for (long i = 0; i < (long)(decay * 8 * TRACK_RATE) && first + i < (long)out.size(); i++) {
        const double t = (double)i / TRACK_RATE, n = rng.next();
        // A hi-hat is the noise's difference (its highs); a snare has a tone.
        const double v = tone > 0 ? 0.6 * n + 0.4 * std::sin(2 * M_PI * tone * t) : n - last;
        last = n;
        out[(size_t)(first + i)] += (float)(gain * v * std::exp(-t / decay));
    }
}

} // namespace track_detail

// The beat times of a recipe (every beat of every bar), in seconds.
inline std::vector<double> track_beats(const track_recipe &r)
{
    std::vector<double> beats;
    double t = r.first_beat;
    for (int bar = 1; bar <= r.bars; bar++) {
        const double bpm = r.change_bar && bar >= r.change_bar ? r.change_bpm : r.bpm;
        for (int b = 0; b < 4; b++) {
            beats.push_back(t);
            t += 60 / bpm;
        }
    }
    beats.push_back(t);   // where the last bar ends
    return beats;
}

// Mono samples at TRACK_RATE.
inline std::vector<float> track_samples(const track_recipe &r)
{
    using namespace track_detail;
    const std::vector<double> beats = track_beats(r);
    std::vector<float> out((size_t)((beats.back() + 1) * TRACK_RATE), 0.0f);
    noise rng;
    const std::string pattern = r.pattern;
    if (pattern == "silence")
        return out;
    // The chord under it all.
    for (size_t i = 0; i < out.size(); i++) {
        const double t = (double)i / TRACK_RATE;
        out[i] += (float)(0.04 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) + std::sin(2 * M_PI * 329.6 * t)));
    }
    if (pattern == "none") {
        // Hits at random times, nothing steady.
        double t = r.first_beat;
        while (t < beats.back()) {
            add_kick(out, t, 0.6);
            t += 0.15 + 0.9 * (rng.next() * 0.5 + 0.5);
        }
        return out;
    }
    for (size_t k = 0; k + 1 < beats.size(); k++) {
        const double at = beats[k], len = beats[k + 1] - beats[k];
        const int position = (int)(k % 4);
        const double accent = position == 0 ? 1.0 : 0.75;
        if (pattern == "four") {
            add_kick(out, at, 0.8 * accent);
            if (position == 1 || position == 3)
                add_noise_hit(out, at, 0.35, 0.05, 190, rng);
            add_noise_hit(out, at + len / 2, 0.25, 0.02, 0, rng);
        } else if (pattern == "break") {
            if (position == 0)
                add_kick(out, at, 0.9);
            if (position == 2)
                add_kick(out, at + len / 2, 0.7);
            if (position == 1 || position == 3)
                add_noise_hit(out, at, 0.5, 0.06, 180, rng);
            add_noise_hit(out, at, 0.2, 0.015, 0, rng);
            add_noise_hit(out, at + len / 2, 0.12, 0.015, 0, rng);
        } else if (pattern == "swing") {
            if (position == 0 || position == 2)
                add_kick(out, at, 0.85 * accent);
            if (position == 2)
                add_kick(out, at + len * 2 / 3, 0.5);
            if (position == 1 || position == 3)
                add_noise_hit(out, at, 0.45, 0.06, 200, rng);
            add_noise_hit(out, at, 0.18, 0.015, 0, rng);
            add_noise_hit(out, at + len * 2 / 3, 0.1, 0.015, 0, rng);
        }
    }
    return out;
}

// A 16-bit stereo WAV file of the samples.
inline std::string track_wav(const std::vector<float> &mono)
{
    std::string wav = "RIFF";
    auto put = [&](uint32_t v, int bytes) {
        for (int b = 0; b < bytes; b++)
            wav += (char)((v >> (8 * b)) & 0xFF);
    };
    const uint32_t data = (uint32_t)(mono.size() * 4);
    put(36 + data, 4);
    wav += "WAVEfmt ";
    put(16, 4), put(1, 2), put(2, 2), put(TRACK_RATE, 4), put(TRACK_RATE * 4, 4), put(4, 2), put(16, 2);
    wav += "data";
    put(data, 4);
    for (float v : mono) {
        const long s = std::lround(std::fmax(-1.0, std::fmin(1.0, (double)v)) * 32767);
        put((uint32_t)(int16_t)s, 2);
        put((uint32_t)(int16_t)s, 2);
    }
    return wav;
}
