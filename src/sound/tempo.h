// A tempo suggested by the music itself: beats a minute, where bar 1 starts,
// and where the tempo changes, found at full sample resolution from the
// music as the engine decodes it.
//
// The method, in four steps:
//  1. Onset strength: the samples are split into three bands (below 150 Hz,
//     150 Hz to 4 kHz, above 4 kHz); each band's energy is summed every 128
//     samples (2.9 ms at 44.1 kHz), and the rise of its logarithm over the
//     louder of the two hops before is kept (silence before the music); the
//     bands, each scaled by its spread, are added.
//  2. Tempo: the autocorrelation of that strength, smoothed over a few hops,
//     over the lags of 60 to 200 beats a minute, each lag scored by a comb
//     of its first four multiples; the best lag is refined to a tenth of a
//     hop. When the hits half-way between the beats found are, on average,
//     at least half as loud as the beats, the tempo is twice that.
//  3. Beats: dynamic programming picks the chain of onsets that is
//     strongest while its spacing stays near the lag (a change of tempo
//     costs a little at each beat, so the chain follows one). Each beat is
//     moved to its hit's start to the sample (where the 5 ms after are
//     loudest against the 5 ms before) and kept when the hit is strong and
//     doubles the loudness there.
//  4. The grid: Theil and Sen's line through the beats' times (the median of
//     slopes between pairs of beats) gives the BPM, so that beats off the
//     grid do not pull it; a line broken once is taken instead when far
//     more beats sit on it and the two tempi differ, and the break moves to
//     the nearest bar. The beats on the line are then fitted by least
//     squares. The BPM is written as a whole number, a tenth or a hundredth
//     when the beats sit as well on it. Bar 1 starts on the first beat whose
//     position in a bar of four has the loudest low band on average. Fewer
//     than half of the grid's beats near an onset, or none at all, is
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
