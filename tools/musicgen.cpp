// Synthesizes the sample production's soundtrack: 30 seconds at 120 beats a
// minute, a kick drum on every beat, hats between them, a bass line and a
// slow pad, written as OGG Vorbis through libsndfile.
// Usage: musicgen OUT.ogg [SECONDS] [BPM]
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr double TAU = 6.283185307179586;

// A kick: a sine falling from 120 Hz to 45 Hz, fading in a quarter second.
double kick(double t)
{
    if (t < 0 || t > 0.35)
        return 0;
    // The phase integrates the falling frequency 45 + 75 e^(-18 t).
    double phase = TAU * (45 * t + 75 * (1 - std::exp(-t * 18)) / 18);
    return std::sin(phase) * std::exp(-t * 9);
}

double note_hz(int semitones_from_a2) { return 110.0 * std::pow(2.0, semitones_from_a2 / 12.0); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: musicgen OUT.ogg [SECONDS] [BPM]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
    const double bpm = argc > 3 ? std::atof(argv[3]) : 120;
    const double beat = 60.0 / bpm;
    const long frames = (long)(seconds * RATE);

    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "musicgen: cannot write '%s': %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    double quality = 0.4;
    sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);

    const int bass_line[8] = {0, 0, 3, 5, 7, 5, 3, -2};
    const int pad_chords[4][3] = {{12, 15, 19}, {10, 14, 17}, {8, 12, 15}, {10, 14, 17}};
    unsigned noise = 12345;
    double hat_lp = 0;
    std::vector<float> block;
    block.reserve(2 * 4096);
    for (long i = 0; i < frames; i++) {
        const double t = (double)i / RATE;
        const double in_beat = std::fmod(t, beat);
        const long beat_index = (long)(t / beat);

        double k = kick(in_beat);

        // Hats on the off-beats: short bursts of high-passed noise.
        noise = noise * 1664525u + 1013904223u;
        double white = (double)(noise >> 8) / (1 << 24) * 2 - 1;
        hat_lp += (white - hat_lp) * 0.2;
        double off = std::fmod(t + beat / 2, beat);
        double hat = (white - hat_lp) * std::exp(-off * 90) * 0.04;

        // Bass: one note a beat, a soft square.
        double bass_f = note_hz(bass_line[beat_index % 8] - 12);
        double bass = (std::sin(TAU * bass_f * t) + 0.3 * std::sin(3 * TAU * bass_f * t)) *
                      std::exp(-in_beat * 3) * 0.15;

        // Pad: a chord every two bars, fading in and out.
        const int *chord = pad_chords[(beat_index / 8) % 4];
        double pad = 0;
        for (int n = 0; n < 3; n++)
            pad += std::sin(TAU * note_hz(chord[n]) * t + n);
        double bar_pos = std::fmod(t, 8 * beat) / (8 * beat);
        pad *= 0.06 * std::sin(bar_pos * TAU / 2);

        double fade = std::min(1.0, std::min(t / 0.5, (seconds - t) / 1.5));
        double left = (0.9 * k + hat + bass + pad) * fade;
        double right = (0.9 * k + 0.8 * hat + bass + pad * 0.9) * fade;
        block.push_back((float)std::tanh(left));
        block.push_back((float)std::tanh(right));
        if (block.size() == block.capacity()) {
            sf_writef_float(f, block.data(), (sf_count_t)block.size() / 2);
            block.clear();
        }
    }
    sf_writef_float(f, block.data(), (sf_count_t)block.size() / 2);
    sf_close(f);
    return 0;
}
