// The sound layer's pure parts: the error names, the beat detector and the
// spectrum.
#include "sound/mixer.h"
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(sound, error_names)
{
    EXPECT_STREQ(sound_error_name(0), "No errors");
    EXPECT_STREQ(sound_error_name(3), "Error initializing output device.");
    EXPECT_STREQ(sound_error_name(12), "Not enough memory ");
    EXPECT_STREQ(sound_error_name(18), "Required Mediaplayer codec is not installed");
    EXPECT_STREQ(sound_error_name(19), "Unknown error");
    EXPECT_STREQ(sound_error_name(-1), "Unknown error");
}

std::vector<float> flat_spectrum(float energy)
{
    return std::vector<float>(SPECTRUM_BANDS, energy / SPECTRUM_BANDS);
}

TEST(sound, beat_decays_by_the_timeline_step)
{
    // History 0, threshold 2, decay 8 per second, at 50 frames per second.
    beat_detector d;
    beat_reset(&d, 0, 2, 8);
    std::vector<float> quiet = flat_spectrum(1), loud = flat_spectrum(10);
    EXPECT_EQ(beat_detect(&d, quiet.data(), 0.02f), 1.0f);   // all-zero history: infinite ratio
    for (int i = 0; i < 20; i++)
        beat_detect(&d, quiet.data(), 0.02f);
    EXPECT_EQ(beat_detect(&d, loud.data(), 0.02f), 1.0f);
    std::vector<float> values;
    for (int i = 0; i < 7; i++)
        values.push_back(beat_detect(&d, quiet.data(), 0.02f));
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(values[i], 1 - 0.16f * (i + 1), 1e-5) << i;
    EXPECT_EQ(values[6], 0.0f);
    // While paused the timeline does not move and the beat holds.
    d.beat_value = 0.5f;
    EXPECT_EQ(beat_detect(&d, quiet.data(), 0), 0.5f);
}

TEST(sound, beat_history_holds_the_last_512_frames)
{
    beat_detector d;
    beat_reset(&d, 0, 1.4f, 4);
    std::vector<float> zero = flat_spectrum(0);
    EXPECT_EQ(beat_detect(&d, zero.data(), 0.02f), 0.0f);   // 0 / 0 is no beat
    beat_reset(&d, 0, 1.4f, 4);
    // Frame c has energy c. The first 511 frames fill slots 0 to 510; from
    // then on every frame shifts the history down and lands in slot 511.
    for (int c = 1; c <= 600; c++) {
        std::vector<float> s = flat_spectrum((float)c);
        beat_detect(&d, s.data(), 0.02f);
    }
    EXPECT_EQ(d.history_count, BEAT_HISTORY);
    EXPECT_NEAR(d.energy_history[BEAT_HISTORY - 1], 600, 1e-2);
    EXPECT_NEAR(d.energy_history[BEAT_HISTORY - 2], 599, 1e-2);
    EXPECT_NEAR(d.energy_history[0], 90, 1e-2);
}

TEST(sound, spectrum_of_a_sine_peaks_in_its_band)
{
    for (int band : {8, 40, 200}) {
        std::vector<float> samples(SPECTRUM_WINDOW);
        for (int i = 0; i < SPECTRUM_WINDOW; i++)
            samples[i] = std::sin(2 * M_PI * band * i / SPECTRUM_WINDOW);
        std::vector<float> bands(SPECTRUM_BANDS);
        mix_spectrum_of(samples.data(), bands.data());
        int peak = (int)(std::max_element(bands.begin(), bands.end()) - bands.begin());
        EXPECT_EQ(peak, band);
        EXPECT_NEAR(bands[peak], 1.0f, 0.02f);
        EXPECT_LT(bands[band + 5], 0.01f);
    }
}

// A click track through the real mixer (SDL's silent driver plays in real
// time): the detector fires at the clicks and stays quiet between them.
// Onsets are timed by the frames the mixer has taken from the stream, so a
// busy machine moves them no further than one device buffer.
TEST(sound, beats_fire_at_the_clicks)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(mix_set_output(2));
    ASSERT_TRUE(mix_set_driver(0));
    ASSERT_TRUE(mix_init(MIX_RATE, MIX_CHANNELS));

    // Mono 16-bit WAV in memory: a 30 ms 1 kHz click every 0.5 s, silence between.
    const int seconds = 3, rate = MIX_RATE;
    std::vector<short> pcm((size_t)rate * seconds);
    for (size_t i = 0; i < pcm.size(); i++) {
        double t = (double)i / rate, in = std::fmod(t, 0.5);
        pcm[i] = in < 0.03 ? (short)(20000 * std::sin(2 * M_PI * 1000 * t)) : 0;
    }
    std::string wav = "RIFF";
    auto put = [&](unsigned v, int bytes) {
        for (int b = 0; b < bytes; b++)
            wav += (char)((v >> (8 * b)) & 0xFF);
    };
    put(36 + (unsigned)pcm.size() * 2, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put((unsigned)pcm.size() * 2, 4);
    wav.append(reinterpret_cast<const char *>(pcm.data()), pcm.size() * 2);

    mix_stream *stream = mix_stream_open(wav.data(), wav.size());
    ASSERT_NE(stream, nullptr);
    beat_detector d;
    beat_reset(&d, 0, 2, 8);
    ASSERT_GE(mix_stream_play(MIX_FREE, stream), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<double> onsets;
    float previous = 0;
    for (;;) {
        const double t = (double)mix_stream_position(stream) / rate;
        if (t > 2.4)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the mixer stopped taking frames";
        const float *spectrum = mix_get_spectrum();
        ASSERT_NE(spectrum, nullptr);
        float b = beat_detect(&d, spectrum, 0.02f);
        if (b == 1.0f && previous < 1.0f)
            onsets.push_back(t);
        previous = b;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mix_stream_close(stream);
    mix_close();
    // One onset per click (the device buffer delays each by up to ~50 ms).
    ASSERT_GE(onsets.size(), 4u);
    ASSERT_LE(onsets.size(), 5u);
    for (size_t i = 1; i < onsets.size(); i++)
        EXPECT_NEAR(onsets[i] - onsets[i - 1], 0.5, 0.1) << i;
}

} // namespace
