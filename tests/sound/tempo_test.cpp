// The tempo estimator on drum tracks of known tempo, on a track without a
// steady beat and on silence; then the same through the mixer from a file.
#include "sound/tempo.h"
#include "tracks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(tempo, finds_the_tempo_the_first_beat_and_a_change)
{
    // Only the fourth row gives a change, to 140 at bar 17; the loop below reads a zero change_bar
    // as a steady track.
    const track_recipe tracks[] = {
        {"house 126", 126, 0.476, 24, "four"},
        {"hip-hop 90, swung", 90, 0.3, 16, "swing"},
        {"drum and bass 174, syncopated", 174, 0.215, 40, "break"},
        {"house 126, 140 from bar 17", 126, 0.5, 32, "four", 17, 140},
        {"slow 72.5", 72.5, 1.02, 12, "four"},
    };
    for (const track_recipe &r : tracks) {
        SCOPED_TRACE(r.name);
        const std::vector<float> samples = track_samples(r);
        tempo_estimate e;
        std::string why;
        // ASSERT leaves the whole test, so after a failed estimate the remaining tracks are not
        // tried.
        ASSERT_TRUE(tempo_estimate_samples(samples.data(), samples.size(), TRACK_RATE, &e, &why)) << why;
        EXPECT_NEAR(e.bpm, r.bpm, 0.1);
        // Even at 174 a beat lasts 60 / 174 = 0.345 s, so an answer one beat off fails this
        // tolerance.
        EXPECT_NEAR(e.first_beat, r.first_beat, 0.005);
        EXPECT_EQ(e.beats_per_bar, 4);
        if (r.change_bar) {
            // This has to stop the test, since the next lines index changes[0].
            ASSERT_EQ(e.changes.size(), 1u);
            EXPECT_EQ(e.changes[0].bar, r.change_bar);
            EXPECT_NEAR(e.changes[0].bpm, r.change_bpm, 0.1);
        } else {
            EXPECT_TRUE(e.changes.empty());
        }
    }
}

TEST(tempo, music_without_a_steady_beat_gets_no_tempo)
{
    for (const char *pattern : {"none", "silence"}) {
        SCOPED_TRACE(pattern);
        const std::vector<float> samples = track_samples({"", 120, 0.5, 16, pattern});
        tempo_estimate e;
        // Starting from a nonzero tempo shows that the failed call itself sets bpm to 0.
        e.bpm = 1;
        std::string why;
        EXPECT_FALSE(tempo_estimate_samples(samples.data(), samples.size(), TRACK_RATE, &e, &why));
        EXPECT_EQ(why, "no steady beat found");
        EXPECT_EQ(e.bpm, 0);
    }
    tempo_estimate e;
    std::string why;
    // No samples at all must end in the same refusal as a track without a beat.
    EXPECT_FALSE(tempo_estimate_samples(nullptr, 0, TRACK_RATE, &e, &why));
    EXPECT_EQ(why, "no steady beat found");
}

TEST(tempo, a_file_is_decoded_as_the_engine_decodes_it)
{
    // The expected values and tolerances match those for raw samples, so a decoding delay above 5
    // ms would show in first_beat.
    const std::string wav = track_wav(track_samples({"", 126, 0.476, 16, "four"}));
    tempo_estimate e;
    std::string why;
    ASSERT_TRUE(tempo_suggest(wav.data(), wav.size(), &e, &why)) << why;
    EXPECT_NEAR(e.bpm, 126, 0.1);
    EXPECT_NEAR(e.first_beat, 0.476, 0.005);
    // The 13 bytes begin like a WAV file but hold no valid one.
    EXPECT_FALSE(tempo_suggest("RIFFnot music", 13, &e, &why));
    EXPECT_FALSE(why.empty());
}

} // namespace
