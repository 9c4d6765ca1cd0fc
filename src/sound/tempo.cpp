// The tempo estimator (the method is told in tempo.h).
#include "sound/tempo.h"

#include "sound/analysis.h"
#include "sound/mixer.h"
#include "sound/sound.h"

#include <algorithm>
#include <numeric>
#include <cmath>


namespace {

constexpr int HOP = 128;               // samples per onset frame
constexpr int BANDS = 3;
constexpr double LONGEST = 30 * 60;    // seconds of music read at most
constexpr double SLOWEST = 60, FASTEST = 200;
const char *const NO_BEAT = "no steady beat found";

// A second-order filter (the usual low-pass, high-pass and band-pass forms).
struct biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static biquad make(int kind, double hz, double rate)
    {
        const double w = 2 * M_PI * hz / rate, c = std::cos(w), alpha = std::sin(w) / (2 * 0.7071);
        biquad f;
        double a0 = 1 + alpha;
        if (kind == 0) {          // low-pass
            f.b0 = (1 - c) / 2, f.b1 = 1 - c, f.b2 = (1 - c) / 2;
        } else if (kind == 1) {   // high-pass
            f.b0 = (1 + c) / 2, f.b1 = -(1 + c), f.b2 = (1 + c) / 2;
        }
        f.a1 = -2 * c / a0, f.a2 = (1 - alpha) / a0;
        f.b0 /= a0, f.b1 /= a0, f.b2 /= a0;
        return f;
    }
    double run(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// The three bands' energies, a hop at a time, fed in blocks of any size.
struct band_energy {
    biquad low, mid_high, mid_low, high;
    double sum[BANDS] = {0, 0, 0};
    int filled = 0;
    std::vector<float> energy[BANDS];

    explicit band_energy(int rate)
        : low(biquad::make(0, 150, rate)), mid_high(biquad::make(0, 4000, rate)), mid_low(biquad::make(1, 150, rate)),
          high(biquad::make(1, 4000, rate))
    {
    }
    void feed(const float *x, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            const double v = x[i];
            const double l = low.run(v), m = mid_high.run(mid_low.run(v)), h = high.run(v);
            sum[0] += l * l, sum[1] += m * m, sum[2] += h * h;
            if (++filled == HOP) {
                for (int b = 0; b < BANDS; b++) {
                    energy[b].push_back((float)sum[b]);
                    sum[b] = 0;
                }
                filled = 0;
            }
        }
    }
};

// Step 1: the rise of each band's loudness, scaled by its spread, added.
// Also gives the low band's energy (for the bar's first beat).
void onset_strength(const band_energy &bands, std::vector<float> *onset, std::vector<float> *low)
{
    const size_t n = bands.energy[0].size();
    onset->assign(n, 0);
    *low = bands.energy[0];
    for (int b = 0; b < BANDS; b++) {
        const std::vector<float> &e = bands.energy[b];
        double mean = 0;
        for (float v : e)
            mean += v;
        mean /= std::max<size_t>(1, n);
        if (!(mean > 1e-12))
            continue;
        const double floor = mean * 1e-2;
        // (Silence before the music: a hit on its first sample counts.)
        std::vector<float> rise(n, 0);
        for (size_t i = 0; i < n; i++) {
            const double before = std::max(i >= 1 ? e[i - 1] : 0.0f, i >= 2 ? e[i - 2] : 0.0f);
            rise[i] = (float)std::max(0.0, std::log(floor + e[i]) - std::log(floor + before));
        }
        double spread = 0;
        for (float v : rise)
            spread += (double)v * v;
        spread = std::sqrt(spread / (double)n);
        if (!(spread > 1e-9))
            continue;
        for (size_t i = 0; i < n; i++)
            (*onset)[i] += (float)(rise[i] / spread);
    }
}

// Step 2: the beat's length in frames (fractional), or 0 when nothing repeats.
double beat_period(const std::vector<float> &onset, double frame_rate)
{
    const size_t n = onset.size();
    const int shortest = (int)std::floor(60 * frame_rate / FASTEST), longest = (int)std::ceil(60 * frame_rate / SLOWEST);
    const int reach = 4 * longest + 2;
    if (n < (size_t)(2 * longest))
        return 0;
    double mean = 0;
    for (float v : onset)
        mean += v;
    mean /= (double)n;
    std::vector<float> centred(n);
    for (size_t i = 0; i < n; i++)
        centred[i] = (float)(onset[i] - mean);
    std::vector<double> acf((size_t)reach + 1, 0);
    for (int lag = 0; lag <= reach && (size_t)lag < n; lag++) {
        double s = 0;
        for (size_t i = (size_t)lag; i < n; i++)
            s += (double)centred[i] * centred[i - (size_t)lag];
        acf[(size_t)lag] = s / (double)n;
    }
    // Onsets are sharp and a beat's lag falls between frames: the
    // correlation is smoothed over a few frames so that its peaks are met.
    {
        const double sigma = 1.5;
        std::vector<double> smooth(acf.size(), 0);
        for (size_t i = 0; i < acf.size(); i++) {
            double s = 0, w = 0;
            for (int d = -4; d <= 4; d++) {
                const long j = (long)i + d;
                if (j < 0 || j >= (long)acf.size())
                    continue;
                const double g = std::exp(-0.5 * d * d / (sigma * sigma));
                s += g * acf[(size_t)j], w += g;
            }
            smooth[i] = s / w;
        }
        acf.swap(smooth);
    }
    auto at = [&](double lag) {
        const size_t i = (size_t)lag;
        if (i + 1 >= acf.size())
            return 0.0;
        const double f = lag - (double)i;
        return acf[i] * (1 - f) + acf[i + 1] * f;
    };
    // The comb: a beat's lag repeats at its multiples.
    auto score = [&](double lag) {
        double s = 0;
        for (int k = 1; k <= 4; k++) {
            // The strongest value near each multiple (a hop's rounding).
            double best = -1e30;
            for (double d = -1; d <= 1; d += 0.5)
                best = std::max(best, at(k * lag + d * k / 2));
            s += best;
        }
        return s;
    };
    double best_lag = 0, best = 0;
    for (int lag = shortest; lag <= longest; lag++) {
        const double s = score(lag);
        if (s > best)
            best = s, best_lag = lag;
    }
    if (best_lag == 0 || !(acf[0] > 0) || best / (4 * acf[0]) < 0.02)
        return 0;
    // Refined to a tenth of a frame.
    double fine = best_lag, fine_score = best;
    for (double lag = best_lag - 1; lag <= best_lag + 1; lag += 0.1) {
        const double s = score(lag);
        if (s > fine_score)
            fine_score = s, fine = lag;
    }
    return fine;
}

// Step 3: the strongest chain of onsets spaced about a period apart.
std::vector<long> beat_chain(const std::vector<float> &onset, double period)
{
    const long n = (long)onset.size();
    const long nearest = std::max(1L, (long)std::floor(period * 0.6)), farthest = (long)std::ceil(period * 1.6);
    constexpr double tightness = 100;
    std::vector<double> penalty((size_t)farthest + 1, 0);
    for (long d = nearest; d <= farthest; d++) {
        const double r = std::log((double)d / period);
        penalty[(size_t)d] = tightness * r * r;
    }
    std::vector<double> score((size_t)n);
    std::vector<long> from((size_t)n, -1);
    for (long t = 0; t < n; t++) {
        double best = 0;
        long link = -1;
        for (long d = nearest; d <= farthest && d <= t; d++) {
            const double s = score[(size_t)(t - d)] - penalty[(size_t)d];
            if (s > best)
                best = s, link = t - d;
        }
        score[(size_t)t] = onset[(size_t)t] + best;
        from[(size_t)t] = link;
    }
    // The chain ends at the best score of the last period.
    long end = -1;
    double top = -1;
    for (long t = std::max(0L, n - (long)std::ceil(period)); t < n; t++)
        if (score[(size_t)t] > top)
            top = score[(size_t)t], end = t;
    std::vector<long> beats;
    for (long t = end; t >= 0; t = from[(size_t)t])
        beats.push_back(t);
    std::reverse(beats.begin(), beats.end());
    return beats;
}

// The onset's peak near a frame, between hops (a parabola through three).
double peak_near(const std::vector<float> &onset, long t)
{
    const long n = (long)onset.size();
    long best = t;
    for (long d = -2; d <= 2; d++)
        if (t + d >= 0 && t + d < n && onset[(size_t)(t + d)] > onset[(size_t)best])
            best = t + d;
    if (best <= 0 || best >= n - 1)
        return (double)best;
    const double a = onset[(size_t)(best - 1)], b = onset[(size_t)best], c = onset[(size_t)(best + 1)];
    const double bend = a - 2 * b + c;
    return (double)best + (bend < 0 ? 0.5 * (a - c) / bend : 0);
}

// A hit's start to the sample's resolution: near a beat found between hops,
// the place where the 5 ms after are loudest against the 5 ms before
// (before the music's first sample there is silence).
double onset_at(const float *x, size_t count, int rate, double around, double *rise)
{
    *rise = 0;
    const long width = rate / 200, step = 8, reach = rate / 50;
    const long centre = std::lround(around * rate);
    const long first = std::max(0L, centre - reach), last = std::min((long)count - width, centre + reach);
    if (first >= last)
        return around;
    // Running sums of squares from `first - width`, silence before the start.
    const long base = first - width;
    std::vector<double> sums((size_t)(last - first + 2 * width + 1), 0);
    for (long i = base; i < last + width; i++) {
        const double v = i >= 0 && i < (long)count ? x[i] : 0;
        sums[(size_t)(i - base + 1)] = sums[(size_t)(i - base)] + v * v;
    }
    auto energy = [&](long from) { return sums[(size_t)(from - base + width)] - sums[(size_t)(from - base)]; };
    auto contrast = [&](long i) { return std::log(1e-9 + energy(i)) - std::log(1e-9 + energy(i - width)); };
    double best = -1e30;
    long at = centre;
    for (long i = first; i < last; i += step)
        if (contrast(i) > best)
            best = contrast(i), at = i;
    // Then sample by sample around the best.
    for (long i = std::max(first, at - step); i < std::min(last, at + step); i++)
        if (contrast(i) > best)
            best = contrast(i), at = i;
    *rise = best;
    return (double)at / rate;
}

struct line_fit {
    double start = 0, step = 0, sse = 0;
};

// Times t[k] = start + k * step, least squares over [first, last).
line_fit fit(const std::vector<double> &index, const std::vector<double> &time, size_t first, size_t last)
{
    line_fit f;
    const double count = (double)(last - first);
    double mk = 0, mt = 0;
    for (size_t i = first; i < last; i++)
        mk += index[i], mt += time[i];
    mk /= count, mt /= count;
    double kk = 0, kt = 0;
    for (size_t i = first; i < last; i++)
        kk += (index[i] - mk) * (index[i] - mk), kt += (index[i] - mk) * (time[i] - mt);
    f.step = kk > 0 ? kt / kk : 0;
    f.start = mt - f.step * mk;
    for (size_t i = first; i < last; i++) {
        const double e = time[i] - (f.start + f.step * index[i]);
        f.sse += e * e;
    }
    return f;
}

// A BPM a person would write: a whole number, or a tenth, or a hundredth,
// when the beats sit as well on it (the phase fitted again).
double tidy_bpm(double bpm, const std::vector<double> &index, const std::vector<double> &time, size_t first, size_t last,
                double sse)
{
    for (double unit : {1.0, 0.1, 0.01}) {
        const double round = std::round(bpm / unit) * unit, step = 60 / round;
        double mean = 0;
        for (size_t i = first; i < last; i++)
            mean += time[i] - step * index[i];
        mean /= (double)(last - first);
        double e2 = 0;
        for (size_t i = first; i < last; i++) {
            const double e = time[i] - (mean + step * index[i]);
            e2 += e * e;
        }
        const double count = (double)(last - first);
        if (std::sqrt(e2 / count) <= std::sqrt(sse / count) + 0.0005)
            return round;
    }
    return bpm;
}

} // namespace

bool tempo_estimate_samples(const float *samples, size_t count, int rate, tempo_estimate *out, std::string *why)
{
    band_energy bands(rate);
    bands.feed(samples, count);
    std::vector<float> onset, low;
    onset_strength(bands, &onset, &low);
    *out = {};
    const double frame_rate = (double)rate / HOP;
    // A frame's onset is read at its middle (the rise happened within it).
    const double frame_shift = 0.5;
    double period = beat_period(onset, frame_rate);
    if (!(period > 0)) {
        *why = NO_BEAT;
        return false;
    }
    std::vector<long> chain = beat_chain(onset, period);
    // Half a beat between every two as strong as the beats themselves: the
    // correlation found every other beat (its peaks at two beats are
    // stronger where a snare plays every other beat, and where the tempo
    // changes).
    if (chain.size() > 8 && 60 * frame_rate / (period / 2) <= FASTEST) {
        // Judged by loudness, not by the onsets' rise: a quiet hi-hat
        // between kicks is not a beat.
        auto total = [&](long i) {
            double e = 0;
            for (int b = 0; b < BANDS; b++)
                e += bands.energy[b][(size_t)i];
            return e;
        };
        auto strength = [&](double frame) {
            double v = 0;
            for (long d = -2; d <= 2; d++) {
                const long i = std::lround(frame) + d;
                if (i >= 2 && i < (long)onset.size())
                    v = std::max(v, total(i) - std::max(total(i - 1), total(i - 2)));
            }
            return v;
        };
        std::vector<double> on, between;
        for (size_t k = 1; k < chain.size(); k++) {
            on.push_back(strength((double)chain[k]));
            between.push_back(strength(0.5 * (double)(chain[k - 1] + chain[k])));
        }
        // (Means, not medians: a loud hit on every other half-beat is a beat.)
        const double on_mean = std::accumulate(on.begin(), on.end(), 0.0) / (double)on.size();
        const double between_mean = std::accumulate(between.begin(), between.end(), 0.0) / (double)between.size();
        if (between_mean > 0.5 * on_mean) {
            period /= 2;
            chain = beat_chain(onset, period);
        }
    }
    // Beats on an onset clearly above the track's usual level.
    std::vector<float> sorted = onset;
    const size_t mid = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + (long)mid, sorted.end());
    double typical = 0;
    for (float v : onset)
        typical += v;
    typical /= (double)onset.size();
    // ...and not far below the chain's own beats (a quiet stretch before
    // the drums come in is not a stretch of beats).
    std::vector<double> on_chain;
    for (long t : chain)
        on_chain.push_back(onset[(size_t)t]);
    std::nth_element(on_chain.begin(), on_chain.begin() + (long)(on_chain.size() / 2), on_chain.end());
    const double strong = std::max(std::max<double>(sorted[mid], typical) * 1.5, 0.3 * on_chain[on_chain.size() / 2]);
    std::vector<double> index, time;
    // A hit is twice as loud over its first 5 ms as over the 5 ms before;
    // a note held (whose loudness wavers from hop to hop) is not.
    for (size_t k = 0; k < chain.size(); k++)
        if (onset[(size_t)chain[k]] > strong) {
            double rise = 0;
            const double t = onset_at(samples, count, rate, (peak_near(onset, chain[k]) + frame_shift) * HOP / rate, &rise);
            if (rise < std::log(2.0))
                continue;
            index.push_back((double)k);
            time.push_back(t);
        }
    if (index.size() < 8) {
        *why = NO_BEAT;
        return false;
    }
    // A beat whose spacing to both neighbours is off the spacing around it
    // is an onset between beats (or after the music), not the grid's.
    auto erase_at = [&](size_t i) {
        index.erase(index.begin() + (long)i);
        time.erase(time.begin() + (long)i);
    };
    for (int round = 0; round < 3; round++) {
        std::vector<double> spacing;
        for (size_t i = 1; i < index.size(); i++)
            spacing.push_back((time[i] - time[i - 1]) / (index[i] - index[i - 1]));
        std::vector<bool> off(index.size(), false);
        for (size_t i = 0; i < index.size(); i++) {
            std::vector<double> around;
            for (size_t j = i >= 5 ? i - 5 : 0; j < std::min(spacing.size(), i + 5); j++)
                around.push_back(spacing[j]);
            if (around.empty())
                continue;
            std::nth_element(around.begin(), around.begin() + (long)(around.size() / 2), around.end());
            const double usual = around[around.size() / 2];
            auto bad = [&](size_t j) { return std::fabs(spacing[j] - usual) > 0.03 * usual; };
            const bool left = i == 0 || bad(i - 1), right = i + 1 >= index.size() || bad(i);
            off[i] = left && right;
        }
        bool any = false;
        for (size_t i = index.size(); i-- > 0;)
            if (off[i])
                erase_at(i), any = true;
        if (!any)
            break;
    }
    if (index.size() < 8) {
        *why = NO_BEAT;
        return false;
    }
    // The grid's line: Theil and Sen's (the median of the slopes between
    // pairs of beats, each with beats 1, 2, 3, 5, 8, … further on, then the
    // median intercept), so that beats off the grid (a stretch without
    // drums, an onset between beats) do not pull it. A line broken once is
    // taken when far more beats sit on it and the two tempi differ.
    auto robust = [&](size_t first, size_t last) {
        line_fit f;
        std::vector<double> slopes, starts;
        for (size_t i = first; i < last; i++)
            for (size_t d : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233})
                if (i + d < last)
                    slopes.push_back((time[i + d] - time[i]) / (index[i + d] - index[i]));
        if (slopes.empty())
            return f;
        std::nth_element(slopes.begin(), slopes.begin() + (long)(slopes.size() / 2), slopes.end());
        f.step = slopes[slopes.size() / 2];
        for (size_t i = first; i < last; i++)
            starts.push_back(time[i] - f.step * index[i]);
        std::nth_element(starts.begin(), starts.begin() + (long)(starts.size() / 2), starts.end());
        f.start = starts[starts.size() / 2];
        return f;
    };
    auto on_line = [&](const line_fit &f, size_t i) {
        return std::fabs(time[i] - (f.start + f.step * index[i])) <= std::max(0.006, 0.03 * f.step);
    };
    auto count_on = [&](const line_fit &f, size_t first, size_t last) {
        size_t c = 0;
        for (size_t i = first; i < last; i++)
            c += on_line(f, i);
        return c;
    };
    const size_t n = index.size();
    const line_fit straight = robust(0, n);
    size_t best = count_on(straight, 0, n), split = 0;
    line_fit before, after, whole;
    const size_t margin = 8;
    if ((double)best < 0.85 * (double)n)
        for (size_t s = margin; s + margin <= n; s++) {
            const line_fit a = robust(0, s), b = robust(s, n);
            const size_t c = count_on(a, 0, s) + count_on(b, s, n);
            if (c > best + n / 10)
                best = c, split = s, before = a, after = b;
        }
    bool changes = split > 0 && std::fabs(before.step - after.step) > 0.004 * std::min(before.step, after.step);
    // Beats off their line go; the rest are fitted by least squares, and
    // those far off that line go too.
    for (size_t i = n; i-- > 0;)
        if (!on_line(changes ? (i < split ? before : after) : straight, i)) {
            erase_at(i);
            if (i < split)
                split--;
        }
    if (changes && (split < 4 || index.size() - split < 4))
        changes = false;
    auto trim = [&](size_t first, size_t last, line_fit *f) {
        for (int round = 0; round < 4; round++) {
            const double rms = std::sqrt(f->sse / (double)(last - first));
            const double limit = std::max(0.004, 3 * rms);
            size_t kept = last;
            for (size_t i = last; i-- > first;)
                if (std::fabs(time[i] - (f->start + f->step * index[i])) > limit)
                    erase_at(i), kept--;
            if (kept == last || kept - first < 4)
                return kept;
            last = kept;
            *f = fit(index, time, first, last);
        }
        return last;
    };
    if (index.size() >= 8 && changes) {
        before = fit(index, time, 0, split);
        const size_t last = index.size(), had = index.size();
        split = trim(0, split, &before);
        after = fit(index, time, split, last - (had - index.size()));
        trim(split, index.size(), &after);
    } else if (index.size() >= 8) {
        whole = fit(index, time, 0, index.size());
        trim(0, index.size(), &whole);
    }
    if (index.size() < 8) {
        *why = NO_BEAT;
        return false;
    }
    // Where bar 1 starts: the loudest low band among a bar's positions.
    const line_fit &first_line = changes ? before : whole;
    const size_t first_count = changes ? split : index.size();
    out->beats_per_bar = 4;
    double position_score[4] = {0, 0, 0, 0};
    int position_count[4] = {0, 0, 0, 0};
    const long first_index = (long)index[0];
    for (size_t i = 0; i < first_count; i++) {
        const long k = (long)index[i];
        const long frame = std::lround(time[i] * rate / HOP - 0.5);
        // The low band's loudest hop in the 30 ms after the beat.
        double v = 0;
        for (long d = -1; d <= 10; d++)
            if (frame + d >= 0 && frame + d < (long)low.size())
                v = std::max<double>(v, low[(size_t)(frame + d)]);
        position_score[(k - first_index) % 4] += v;
        position_count[(k - first_index) % 4]++;
    }
    int downbeat = 0;
    for (int p = 1; p < 4; p++)
        if (position_count[p] && position_score[p] / position_count[p] >
                                     position_score[downbeat] / std::max(1, position_count[downbeat]) * 1.05)
            downbeat = p;
    // The first downbeat on the grid at or after the music's start.
    double bpm = 60 / first_line.step;
    bpm = tidy_bpm(bpm, index, time, 0, first_count, first_line.sse);
    const double step = 60 / bpm;
    double phase = 0;
    for (size_t i = 0; i < first_count; i++)
        phase += time[i] - step * index[i];
    phase /= (double)first_count;
    // Bar 1: the first downbeat of the music (a beat or three before it
    // are a bar begun).
    long k0 = first_index + downbeat;
    while (phase + step * (double)(k0 - 4) >= time[0] - step / 2)
        k0 -= 4;
    while (phase + step * (double)k0 < std::max(-0.002, time[0] - step / 2))
        k0 += 4;
    out->bpm = bpm;
    out->first_beat = std::max(0.0, phase + step * (double)k0);
    out->first_beat = std::round(out->first_beat * 10000) / 10000;
    if (changes) {
        // The break moves to the nearest bar line; the later tempo is fitted
        // through that bar's time, so that the grid does not jump.
        const double at = index[split];
        const long bar_beats = std::lround((at - (double)k0) / 4);
        const int bar = (int)bar_beats + 1;
        const double bar_index = (double)k0 + 4.0 * (double)bar_beats;
        const double bar_time = phase + step * bar_index;
        double kk = 0, kt = 0;
        for (size_t i = 0; i < index.size(); i++)
            if (index[i] >= bar_index) {
                kk += (index[i] - bar_index) * (index[i] - bar_index);
                kt += (index[i] - bar_index) * (time[i] - bar_time);
            }
        if (bar < 2 || !(kk > 0)) {
            *why = NO_BEAT;
            return false;
        }
        double later = 60 / (kt / kk);
        // Tidy as the first tempo, judged on the later beats alone.
        for (double unit : {1.0, 0.1, 0.01}) {
            const double round = std::round(later / unit) * unit;
            double e_fit = 0, e_round = 0, c = 0;
            for (size_t i = 0; i < index.size(); i++)
                if (index[i] >= bar_index) {
                    const double a = time[i] - (bar_time + (index[i] - bar_index) * kt / kk);
                    const double b = time[i] - (bar_time + (index[i] - bar_index) * 60 / round);
                    e_fit += a * a, e_round += b * b, c++;
                }
            if (std::sqrt(e_round / c) <= std::sqrt(e_fit / c) + 0.0005) {
                later = round;
                break;
            }
        }
        out->changes.push_back({bar, later, 4});
    }
    // How well the grid sits on the onsets: the grid's beats over the span
    // fitted, and the share of them with a strong onset close by.
    double e2 = 0;
    size_t near = 0;
    for (size_t i = 0; i < index.size(); i++) {
        double predicted = phase + step * index[i];
        if (changes && !out->changes.empty()) {
            const double bar_index = (double)k0 + 4.0 * (out->changes[0].bar - 1);
            if (index[i] >= bar_index)
                predicted = phase + step * bar_index + (index[i] - bar_index) * 60 / out->changes[0].bpm;
        }
        const double e = time[i] - predicted;
        e2 += e * e;
        if (std::fabs(e) < 0.015)
            near++;
    }
    out->beats = (int)index.size();
    out->fit_ms = std::sqrt(e2 / (double)index.size()) * 1000;
    const double span = index.back() - index.front() + 1;
    if ((double)near < 0.5 * span || out->fit_ms > 15) {
        *out = {};
        *why = NO_BEAT;
        return false;
    }
    return true;
}

bool tempo_suggest(const void *data, size_t size, tempo_estimate *out, std::string *why)
{
    *out = {};
    mix_stream *stream = nullptr;
    if (!sound_open_offline(data, size, &stream, why))
        return false;
    // Mixed in blocks as the engine mixes it, then made mono.
    constexpr int BLOCK = 4096;
    std::vector<short> block(BLOCK * 2);
    std::vector<float> mono;
    mono.reserve((size_t)MIX_RATE * 60);
    long silent_since = -1;
    for (long mixed = 0; mixed < (long)(LONGEST * MIX_RATE) && mix_channels_playing() > 0; mixed += BLOCK) {
        mix_render(block.data(), BLOCK);
        for (int i = 0; i < BLOCK; i++) {
            const float v = ((float)block[(size_t)i * 2] + (float)block[(size_t)i * 2 + 1]) / 65536.0f;
            if (v != 0)
                silent_since = -1;
            else if (silent_since < 0)
                silent_since = (long)mono.size();
            mono.push_back(v);
        }
    }
    mix_stream_close(stream);
    mix_close();
    if (silent_since >= 0)
        mono.resize((size_t)silent_since);
    return tempo_estimate_samples(mono.data(), mono.size(), MIX_RATE, out, why);
}
