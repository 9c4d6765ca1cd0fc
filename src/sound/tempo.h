// A tempo suggested by the music itself: beats a minute, where bar 1 starts,
// and where the tempo changes, found at full sample resolution from the
// music as the engine decodes it.
//
// The method, in four steps:
//  1. Onset strength: the samples are split into three bands (below 150 Hz,
//     150 Hz to 4 kHz, above 4 kHz); each band's energy is summed every 128
//     samples (2.9 ms at 44.1 kHz), and the rise of its logarithm over the
//     louder of the two hops before is kept; the bands, each scaled by its
//     spread, are added.
//  2. Tempo: the autocorrelation of that strength over the lags of 60 to
//     200 beats a minute, each lag scored by a comb of its first four
//     multiples; the best lag is refined between its neighbours.
//  3. Beats: dynamic programming picks the chain of onsets that is
//     strongest while its spacing stays near the lag (a change of tempo
//     costs a little at each beat, so the chain follows one), and each beat
//     is moved to its onset's peak between hops.
//  4. The grid: a straight line through the beats' times (least squares)
//     gives the BPM and the phase; a line broken at one beat is taken
//     instead when it fits far better and the two tempi differ, and the
//     break moves to the nearest bar. Bar 1 starts on the beat whose low band
//     is loudest on average among the four positions of a bar of four.
//     Fewer than half of the grid's beats near an onset, or none at all, is
//     "no steady beat found".
#pragma once

#include "formats/tempo_file.h"

#include <cstddef>
#include <string>
#include <vector>

struct tempo_estimate {
    double bpm = 0;
    double first_beat = 0;   // seconds from the music's start
    int beats_per_bar = 4;
    std::vector<tempo_change> changes;
    int beats = 0;           // beats the grid was fitted to
    double fit_ms = 0;       // their distance to the grid, root mean square
};

// Mono samples at `rate`; false with "no steady beat found" (or another
// reason) when the music holds no beat to follow.
bool tempo_estimate_samples(const float *samples, size_t count, int rate, tempo_estimate *out, std::string *why);

// The music as the engine decodes it (any file the mixer plays).
bool tempo_suggest(const void *data, size_t size, tempo_estimate *out, std::string *why);
