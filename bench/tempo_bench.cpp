// The tempo estimator on generated drum tracks of known tempo: the BPM and
// bar 1 it finds (goal: within 0.1 BPM and 5 ms), with what `aubio tempo`
// (Debian's aubio-tools) says of the same files beside it; then the time a
// suggestion takes on five minutes of music decoded through the mixer, as
// the editor asks for it (goal: under 2 s).
//
// This machine, 2026-12-18 (two cores, RelWithDebInfo):
//
//   track                            BPM      found     error  bar 1 s  found    error    fit    aubio
//   house, four to the floor         126      126       0.000  0.476    0.4751   -0.9 ms  1.1 ms 124.81 bpm
//   hip-hop, swung eighths           90       90        0.000  0.300    0.2993   -0.7 ms  0.9 ms 90.04 bpm
//   drum and bass, syncopated        174      174       0.000  0.215    0.2142   -0.8 ms  1.0 ms 107.79 bpm
//   house 126, 140 from bar 17       126      126       0.000  0.500    0.4991   -0.9 ms  0.9 ms 117.10 bpm
//                                    140(17)  140(17)   0.000
//   techno, late start               132      132       0.000  2.500    2.4984   -1.6 ms  1.3 ms 131.12 bpm
//   breakbeat, swung                 96.5     96.5      0.000  0.840    0.8392   -0.8 ms  1.1 ms 98.95 bpm
//   a kick alone (the editor test)   126      126       0.000  0.476    0.4760   0.0 ms   0.0 ms 88.01 bpm (uncertain)
//
//   5 minutes of music: suggested in 0.74 s (goal 2 s)
//
// The BPM is written as a person would when the beats sit as well on it
// (126, not 125.998), so its error is 0 where the track's is whole; bar 1
// comes out about a millisecond early (the onset is found where the 5 ms
// after a hit are loudest against the 5 ms before). aubio finds one tempo
// for the whole file and no bar: on the track with a change it reports
// neither tempo, and it is far off on drum and bass and on a kick alone.
#include "sound/tempo.h"
#include "tracks.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A kick on every beat and nothing else (louder on a bar's first).
std::vector<float> kick_alone(double bpm, double first, double seconds)
{
    std::vector<float> out((size_t)(seconds * TRACK_RATE), 0.0f);
    for (double t = first; t < seconds - 0.2; t += 60 / bpm) {
        const long at = std::lround(t * TRACK_RATE);
        const double gain = std::fmod((t - first) / (60 / bpm), 4) < 0.5 ? 0.8 : 0.55;
        for (long i = 0; i < TRACK_RATE / 8 && at + i < (long)out.size(); i++) {
            const double s = (double)i / TRACK_RATE;
            out[(size_t)(at + i)] =
                (float)(gain * std::sin(2 * M_PI * (50 * s + 2.1 * (1 - std::exp(-s / 0.03)))) * std::exp(-s / 0.05));
        }
    }
    return out;
}

std::string aubio_says(const std::string &wav_path)
{
    if (system("command -v aubio > /dev/null 2>&1") != 0)
        return "(no aubio)";
    const std::string command = "aubio tempo '" + wav_path + "' 2>/dev/null | tail -n 1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    char line[128] = "";
    if (!pipe || !std::fgets(line, sizeof line, pipe.get()))
        return "(nothing)";
    line[std::strcspn(line, "\n")] = 0;
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    const bool short_run = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tessera-tempo-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct row {
        track_recipe recipe;
        bool kick_alone;
    };
    std::vector<row> rows = {
        {{"house, four to the floor", 126, 0.476, 24, "four"}, false},
        {{"hip-hop, swung eighths", 90, 0.3, 16, "swing"}, false},
        {{"drum and bass, syncopated", 174, 0.215, 40, "break"}, false},
        {{"house 126, 140 from bar 17", 126, 0.5, 32, "four", 17, 140}, false},
        {{"techno, late start", 132, 2.5, 24, "four"}, false},
        {{"breakbeat, swung", 96.5, 0.84, 20, "swing"}, false},
        {{"a kick alone (the editor test)", 126, 0.476, 0, "kick"}, true},
    };
    if (short_run)
        rows.resize(2);
    std::printf("%-32s %-8s %-9s %-6s %-8s %-8s %-8s %-6s %s\n", "track", "BPM", "found", "error", "bar 1 s", "found",
                "error", "fit", "aubio");
    int misses = 0;
    for (const row &r : rows) {
        const std::vector<float> samples =
            r.kick_alone ? kick_alone(r.recipe.bpm, r.recipe.first_beat, 20) : track_samples(r.recipe);
        const std::string wav = track_wav(samples);
        const std::filesystem::path path = dir / "track.wav";
        std::ofstream(path, std::ios::binary) << wav;
        tempo_estimate e;
        std::string why;
        const bool found = tempo_suggest(wav.data(), wav.size(), &e, &why);
        if (!found) {
            std::printf("%-32s %-8g %s\n", r.recipe.name, r.recipe.bpm, why.c_str());
            misses++;
            continue;
        }
        const double bpm_error = e.bpm - r.recipe.bpm, first_error = (e.first_beat - r.recipe.first_beat) * 1000;
        char first_text[32], fit_text[32];
        std::snprintf(first_text, sizeof first_text, "%.1f ms", first_error);
        std::snprintf(fit_text, sizeof fit_text, "%.1f ms", e.fit_ms);
        std::printf("%-32s %-8g %-9g %-6.3f %-8.3f %-8.4f %-8s %-6s %s\n", r.recipe.name, r.recipe.bpm, e.bpm, bpm_error,
                    r.recipe.first_beat, e.first_beat, first_text, fit_text,
                    short_run ? "" : aubio_says(path.string()).c_str());
        if (std::fabs(bpm_error) > 0.1 || std::fabs(first_error) > 5)
            misses++;
        for (size_t i = 0; i < e.changes.size() || (r.recipe.change_bar && i == 0); i++) {
            char want[32], got[32];
            std::snprintf(want, sizeof want, "%g(%d)", r.recipe.change_bpm, r.recipe.change_bar);
            if (i < e.changes.size())
                std::snprintf(got, sizeof got, "%g(%d)", e.changes[i].bpm, e.changes[i].bar);
            else
                std::snprintf(got, sizeof got, "none");
            std::printf("%-32s %-8s %-9s %-6.3f\n", "", want, got,
                        i < e.changes.size() ? e.changes[i].bpm - r.recipe.change_bpm : NAN);
            if (i >= e.changes.size() || e.changes[i].bar != r.recipe.change_bar ||
                std::fabs(e.changes[i].bpm - r.recipe.change_bpm) > 0.1)
                misses++;
        }
    }
    // Five minutes (thirty seconds in the short run) through the mixer.
    const double minutes = short_run ? 0.5 : 5;
    const int bars = (int)(minutes * 60 / (4 * 60 / 126.0));
    const std::string long_wav = track_wav(track_samples({"five minutes", 126, 0.476, bars, "four"}));
    const auto t0 = std::chrono::steady_clock::now();
    tempo_estimate e;
    std::string why;
    const bool found = tempo_suggest(long_wav.data(), long_wav.size(), &e, &why);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("\n%g minutes of music: suggested in %.2f s (goal 2 s)%s\n", minutes, seconds,
                found ? "" : (" but " + why).c_str());
    std::filesystem::remove_all(dir);
    // (Figures are read, not judged: a miss is printed, and only a run that
    // measured nothing fails.)
    if (misses)
        std::printf("%d of the figures above miss their goal\n", misses);
    return found ? 0 : 1;
}
