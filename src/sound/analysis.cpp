// Music analysed offline for the editor, with the engine's mixer and beat
// detector, frame by frame in the engine's order: the detector reads the
// spectrum of what was mixed before the frame, then the frame's samples are
// mixed.
#include "sound/analysis.h"

#include "sound/mixer.h"
#include "sound/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr double LONGEST = 30 * 60;   // seconds of music analysed at most

} // namespace

bool sound_open_offline(const void *data, size_t size, mix_stream **stream, std::string *why)
{
    *stream = nullptr;
    if (!mix_init_offline(MIX_CHANNELS)) {
        *why = std::string("the mixer cannot start: ") + sound_error_name(mix_get_error());
        return false;
    }
    *stream = mix_stream_open(data, size);
    if (!*stream || mix_stream_play(MIX_FREE, *stream) < 0) {
        *why = sound_error_name(mix_get_error());
        mix_stream_close(*stream);
        *stream = nullptr;
        mix_close();
        return false;
    }
    return true;
}

bool sound_analyse(const void *data, size_t size, float fps, const float *params, sound_analysis *out,
                   std::string *why)
{
    *out = {};
    if (!(fps > 0)) {
        *why = "the frame rate must be above 0";
        return false;
    }
    mix_stream *stream = nullptr;
    if (!sound_open_offline(data, size, &stream, why))
        return false;
    auto detector = std::make_unique<beat_detector>();
    if (params)
        beat_reset(detector.get(), params[0], params[1], params[2]);
    else
        beat_reset(detector.get(), 0, 1.4f, 4.0f);

    const long per_peak = MIX_RATE / SOUND_PEAKS_PER_SECOND;
    long mixed = 0, silent_since = -1;
    float peak = 0, level = 0;
    std::vector<short> samples;
    for (long n = 0; (double)n / fps < LONGEST; n++) {
        const float *spectrum = mix_get_spectrum();
        const float was = level;
        level = beat_detect(detector.get(), spectrum, 1.0f / fps);
        if (level == 1 && was != 1)
            out->beats.push_back((double)n / fps);
        if (mix_channels_playing() == 0)
            break;
        const long count = std::lround((double)(n + 1) * MIX_RATE / fps) - std::lround((double)n * MIX_RATE / fps);
        samples.assign((size_t)count * 2, 0);
        mix_render(samples.data(), (int)count);
        for (long i = 0; i < count; i++) {
            const float v = std::max(std::abs(samples[(size_t)i * 2]), std::abs(samples[(size_t)i * 2 + 1])) / 32768.0f;
            peak = std::max(peak, v);
            if (v > 0)
                silent_since = -1;
            else if (silent_since < 0)
                silent_since = mixed;
            if (++mixed % per_peak == 0) {
                out->peaks.push_back(peak);
                peak = 0;
            }
        }
    }
    // The stream ends a block after its last sample; the silence mixed
    // after it is not the music's.
    const long end = silent_since >= 0 ? silent_since : mixed;
    out->seconds = (double)end / MIX_RATE;
    out->peaks.resize((size_t)(end + per_peak - 1) / per_peak);
    out->beats.erase(std::remove_if(out->beats.begin(), out->beats.end(), [&](double t) { return t > out->seconds; }),
                     out->beats.end());
    mix_stream_close(stream);
    mix_close();
    return true;
}
