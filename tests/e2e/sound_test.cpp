// Music in step with the timeline, heard through SDL's "disk" audio driver,
// and the silent fallback when no device opens.
#include "kernel_fixture.h"
#include "process.h"

#include <sndfile.h>

#include <cstdlib>
#include <vector>

namespace {

// A mono 16-bit WAV whose sample i is (i mod 65536) - 32768: every position
// in the file can be told from a few samples.
void write_ramp(const std::string &path, int seconds)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> s((size_t)44100 * seconds);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (short)((long)(i % 65536) - 32768);
    sf_write_short(f, s.data(), (sf_count_t)s.size());
    sf_close(f);
}

TEST(sound, music_starts_at_the_section_time)
{
    std::string dir = production("demo_start 12.5\ndemo_end 14\n[sound]\nstart 0\nend 30\nsMusic data/ramp.wav\n"
                                 LOADING_SECTION);
    write_ramp(dir + "/data/ramp.wav", 16);
    std::string raw = dir + "/played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "23", 1);   // one 1024-frame buffer's worth of real time
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(r.status, 0) << r.err;

    std::string played = slurp(raw);
    ASSERT_GT(played.size(), 4u * 4096);
    const short *s = reinterpret_cast<const short *>(played.data());
    size_t frames = played.size() / 4, first = 0;
    while (first < frames && s[2 * first] == 0 && s[2 * first + 1] == 0)
        first++;
    ASSERT_LT(first + 200, frames);
    // The ramp continues sample by sample, on both sides of the stereo pair.
    for (size_t i = first; i < first + 200; i++) {
        EXPECT_EQ(s[2 * i], s[2 * i + 1]);
        EXPECT_EQ((short)(s[2 * (i + 1)] - s[2 * i]), 1) << i;
    }
    // The first sample heard lies within a device buffer after 12.5 s.
    const long value = s[2 * first] + 32768L, expected = 551250;
    long best = -1;
    for (long p = value; p < expected + 70000; p += 65536)
        if (best < 0 || std::labs(p - expected) < std::labs(best - expected))
            best = p;
    EXPECT_LE(std::labs(best - expected), 2048) << "heard from frame " << best;
}

TEST(sound, pause_stops_the_music_and_resume_takes_it_up_again)
{
    std::string dir = production("debug 1\ndemo_end 0\ndemo_name pauses\n[sound]\nstart 0\nend 30\n"
                                 "sMusic data/ramp.wav\n" LOADING_SECTION);
    write_ramp(dir + "/data/ramp.wav", 20);
    std::string raw = dir + "/played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "23", 1);
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "pauses",
                                 {"sleep 0.6", "key --window %w space", "sleep 0.6", "key --window %w space",
                                  "sleep 0.6", "key --window %w Escape"});
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(r.status, 0) << r.err;

    // The ramp plays, stops (silence while paused), then plays on from about
    // where it stopped: the timeline did not move in between.
    std::string played = slurp(raw);
    const short *s = reinterpret_cast<const short *>(played.data());
    const size_t frames = played.size() / 4;
    size_t i = 0;
    while (i < frames && s[2 * i] == 0)
        i++;
    while (i + 1 < frames && (short)(s[2 * (i + 1)] - s[2 * i]) == 1)
        i++;
    const long stopped_at = s[2 * i] + 32768L;
    size_t silent = 0;
    for (i++; i < frames && s[2 * i] == 0; i++)
        silent++;
    ASSERT_LT(i + 100, frames) << "the music never came back";
    EXPECT_GT(silent, 4096u) << "no pause was heard";
    const long resumed_at = s[2 * i] + 32768L;
    for (size_t k = i; k < i + 100; k++)
        EXPECT_EQ((short)(s[2 * (k + 1)] - s[2 * k]), 1) << k;
    // Within a few device buffers, allowing for the frame the pause came in.
    long gap = ((resumed_at - stopped_at) % 65536 + 65536) % 65536;
    if (gap > 32768)
        gap -= 65536;
    EXPECT_LE(std::labs(gap), 4 * 1024) << stopped_at << " -> " << resumed_at;
}

TEST(sound, without_a_device_it_plays_silently)
{
    std::string dir = production("debug 1\ndemo_end 0\ndemo_name silent\n[sound]\nstart 0\nend 30\n"
                                 "sMusic data/ramp.wav\nparam 0 1.4 4\n" LOADING_SECTION);
    write_ramp(dir + "/data/ramp.wav", 2);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "silent", {"sleep 0.5", "key --window %w Escape"});
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "message 'Sound: no audio device could be opened; playing silently'")) << r.err;
    EXPECT_FALSE(contains(r.err, "Error:")) << r.err;
}

TEST(sound, section_messages)
{
    std::string dir = production("debug 1\ndemo_end 0\ndemo_name sounds\n"
                                 "[sound]\nlayer 1\nstart 0\nend 1\n"
                                 "[sound]\nlayer 2\nstart 0\nend 1\nsA data/none.ogg\n"
                                 "[sound]\nlayer 3\nstart 0\nend 1\nsA data/bad.ogg\n"
                                 "[sound]\nlayer 4\nstart 0\nend 1\nsA data/ramp.wav\nparam 1 2\n" LOADING_SECTION);
    write_ramp(dir + "/data/ramp.wav", 1);
    write_file(dir + "/data/bad.ogg", "OggS but not really");
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "sounds", {"key --window %w Escape"});
    EXPECT_EQ(r.status, 0);
    for (const char *m : {"sound (1, 0.000000 -> 1.000000): 1 string needed",
                          "sound (2, 0.000000 -> 1.000000): file 'data/none.ogg' not found",
                          "sound (3, 0.000000 -> 1.000000): FMod: Unknown file format",
                          "sound (4, 0.000000 -> 1.000000): sound: 3 params needed"})
        EXPECT_TRUE(contains(r.err, std::string("Error: ") + m)) << m << "\n" << r.err;

    // With sound switched off nothing is checked.
    dir = production("sound 0\ndemo_end 0.1\nrecord 1\n[sound]\nstart 0\nend 1\n" LOADING_SECTION);
    r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace
