// The sound layer over SDL audio, libsndfile and FFTW. The audio thread
// mixes every playing channel into the device buffer and keeps the last
// mixed samples for the spectrum; the main thread's calls lock the audio
// device briefly, so nothing it waits for can block a frame.
#include "sound/mixer.h"

#include <SDL.h>
#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct mix_stream {
    const unsigned char *data;
    sf_count_t size;
    sf_count_t offset;     // virtual file position
    SNDFILE *file;
    SF_INFO info;
    long position;         // frames decoded
    double frac;           // resampling phase
    float last[2], next[2];
    bool ended;
    std::vector<float> buffer;   // decoded frames, read a block at a time
    int buffered;          // frames in buffer
    int taken;             // frames of it already mixed
};

// Frames libsndfile decodes in one call on the audio thread.
constexpr int STREAM_BLOCK_FRAMES = 1024;
constexpr int STREAM_MAX_CHANNELS = 64;

namespace {

struct channel_state {
    mix_stream *stream = nullptr;
    bool paused = false;
};

struct mixer_state {
    bool audio_started = false;   // SDL audio subsystem up
    bool device_open = false;
    bool offline = false;         // mixed by mix_render on the caller's thread, no device
    int driver = -1;
    int error = MIX_OK;
    int channel_count = MIX_CHANNELS;
    channel_state channels[MIX_CHANNELS];
    float history[SPECTRUM_WINDOW] = {};   // last mixed samples, mono
    int history_pos = 0;
    float spectrum[SPECTRUM_BANDS] = {};
    std::atomic<long long> busy_ns{0};
    std::chrono::steady_clock::time_point usage_start;
    float cpu_usage = 0;
    std::vector<float> mix;
} mixer;

// --- memory streams through libsndfile's virtual I/O ----------------------------

sf_count_t vio_length(void *user) { return static_cast<mix_stream *>(user)->size; }

sf_count_t vio_seek(sf_count_t offset, int whence, void *user)
{
    mix_stream *s = static_cast<mix_stream *>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->offset : s->size;
    s->offset = std::clamp<sf_count_t>(base + offset, 0, s->size);
    return s->offset;
}

sf_count_t vio_read(void *ptr, sf_count_t count, void *user)
{
    mix_stream *s = static_cast<mix_stream *>(user);
    sf_count_t n = std::min(count, s->size - s->offset);
    if (n <= 0)
        return 0;
    std::memcpy(ptr, s->data + s->offset, (size_t)n);
    s->offset += n;
    return n;
}

sf_count_t vio_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t vio_tell(void *user) { return static_cast<mix_stream *>(user)->offset; }

SF_VIRTUAL_IO memory_io = {vio_length, vio_seek, vio_read, vio_write, vio_tell};

// Next source frame of a stream as stereo; false at its end.
bool stream_frame(mix_stream *s, float *lr)
{
    if (s->ended)
        return false;
    const int ch = s->info.channels;
    if (s->taken >= s->buffered) {
        sf_count_t got = ch > STREAM_MAX_CHANNELS ? 0 : sf_readf_float(s->file, s->buffer.data(), STREAM_BLOCK_FRAMES);
        s->buffered = got > 0 ? (int)got : 0;
        s->taken = 0;
        if (s->buffered == 0) {
            s->ended = true;
            return false;
        }
    }
    const float *f = s->buffer.data() + (size_t)s->taken * ch;
    s->taken++;
    s->position++;
    lr[0] = f[0];
    lr[1] = ch > 1 ? f[1] : f[0];
    return true;
}

// Adds `frames` output frames of a stream into out, resampled linearly to
// the mixing rate. Returns false once the stream has ended.
bool stream_mix(mix_stream *s, float *out, int frames)
{
    const double step = (double)s->info.samplerate / MIX_RATE;
    for (int i = 0; i < frames; i++) {
        while (s->frac >= 1.0) {
            s->last[0] = s->next[0];
            s->last[1] = s->next[1];
            if (!stream_frame(s, s->next))
                return false;
            s->frac -= 1.0;
        }
        const float t = (float)s->frac;
        out[2 * i] += s->last[0] + (s->next[0] - s->last[0]) * t;
        out[2 * i + 1] += s->last[1] + (s->next[1] - s->last[1]) * t;
        s->frac += step;
    }
    return true;
}

// Positions the stream so that the next frame mixed is `frame`: "last"
// holds it and "next" the one after, for the interpolation between them.
void stream_rewind_to(mix_stream *s, sf_count_t frame)
{
    sf_seek(s->file, frame, SEEK_SET);
    s->buffered = s->taken = 0;
    s->position = (long)frame;
    s->ended = false;
    s->frac = 0.0;
    s->last[0] = s->last[1] = s->next[0] = s->next[1] = 0;
    if (stream_frame(s, s->last)) {
        s->next[0] = s->last[0];
        s->next[1] = s->last[1];
        stream_frame(s, s->next);
        s->ended = false;   // the last frame still has to be played
    }
}

// The audio thread's hold on the mixer, needed only when a device mixes.
void mixer_lock()
{
    if (mixer.device_open && !mixer.offline)
        SDL_LockAudio();
}

void mixer_unlock()
{
    if (mixer.device_open && !mixer.offline)
        SDL_UnlockAudio();
}

// Mixes `frames` stereo frames of every playing channel into out as 16-bit
// samples, and keeps them for the spectrum.
void mix_frames(Sint16 *out, int frames)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> &mix = mixer.mix;
    if ((int)mix.size() < frames * 2)
        mix.resize((size_t)frames * 2);   // sized once at open; never grows later
    std::fill(mix.begin(), mix.begin() + frames * 2, 0.0f);
    for (channel_state &c : mixer.channels) {
        if (!c.stream || c.paused)
            continue;
        if (!stream_mix(c.stream, mix.data(), frames))
            c.stream = nullptr;
    }
    for (int i = 0; i < frames; i++) {
        // Scaled by 32768 so that 16-bit sources come out sample for sample.
        const float l = std::clamp(mix[2 * i], -1.0f, 1.0f), r = std::clamp(mix[2 * i + 1], -1.0f, 1.0f);
        out[2 * i] = (Sint16)std::clamp(std::lrint(l * 32768.0f), -32768L, 32767L);
        out[2 * i + 1] = (Sint16)std::clamp(std::lrint(r * 32768.0f), -32768L, 32767L);
        mixer.history[mixer.history_pos] = 0.5f * (l + r);
        mixer.history_pos = (mixer.history_pos + 1) % SPECTRUM_WINDOW;
    }
    mixer.busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                         .count();
}

void audio_callback(void *, Uint8 *stream, int len)
{
    mix_frames(reinterpret_cast<Sint16 *>(stream), len / 4);
}

fftwf_plan spectrum_plan;
float *spectrum_in;
fftwf_complex *spectrum_out;

} // namespace

void mix_spectrum_of(const float *samples, float *bands)
{
    if (!spectrum_plan) {
        spectrum_in = fftwf_alloc_real(SPECTRUM_WINDOW);
        spectrum_out = fftwf_alloc_complex(SPECTRUM_BANDS + 1);
        spectrum_plan = fftwf_plan_dft_r2c_1d(SPECTRUM_WINDOW, spectrum_in, spectrum_out, FFTW_ESTIMATE);
    }
    for (int i = 0; i < SPECTRUM_WINDOW; i++) {
        const float hann = 0.5f - 0.5f * std::cos(2.0f * (float)M_PI * (float)i / (float)SPECTRUM_WINDOW);
        spectrum_in[i] = samples[i] * hann;
    }
    fftwf_execute(spectrum_plan);
    // A Hann-windowed sine of amplitude 1 peaks at N/4.
    const float scale = 4.0f / SPECTRUM_WINDOW;
    for (int k = 0; k < SPECTRUM_BANDS; k++)
        bands[k] = std::hypot(spectrum_out[k][0], spectrum_out[k][1]) * scale;
}

float mix_version()
{
    // MP3 decoding came with libsndfile 1.1.0: anything older cannot play
    // every format the engine promises.
    int major = 0, minor = 0, patch = 0;
    const char *v = sf_version_string();
    if (!v || std::sscanf(v, "libsndfile-%d.%d.%d", &major, &minor, &patch) < 2)
        return 0;
    return (major > 1 || (major == 1 && minor >= 1)) ? MIX_VERSION : 3.0f;
}

bool mix_set_output(int output)
{
    if (output != 2) {
        mixer.error = MIX_ERR_INVALID_PARAM;
        return false;
    }
    return true;
}

int mix_num_drivers()
{
    return 2;
}

bool mix_set_driver(int driver)
{
    if (mixer.device_open) {
        mixer.error = MIX_ERR_BUSY;
        return false;
    }
    if (driver < 0 || driver >= mix_num_drivers()) {
        mixer.error = MIX_ERR_INVALID_PARAM;
        return false;
    }
    if (mixer.audio_started) {
        SDL_AudioQuit();
        mixer.audio_started = false;
    }
    // Driver 1 is SDL's silent one: timing, spectrum and beat work without
    // any sound device. SDL offers it only when SDL_AUDIODRIVER names it.
    int started;
    if (driver == 1) {
        const char *env = std::getenv("SDL_AUDIODRIVER");
        std::string saved = env ? env : "";
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        started = SDL_AudioInit("dummy");
        if (env)
            setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
    } else {
        // The driver SDL_AUDIODRIVER names, or the first device SDL finds.
        started = SDL_AudioInit(std::getenv("SDL_AUDIODRIVER"));
    }
    if (started < 0) {
        mixer.error = MIX_ERR_INIT;
        return false;
    }
    mixer.audio_started = true;
    mixer.driver = driver;
    return true;
}

static void mixer_start(size_t block_frames, int channels, bool offline)
{
    mixer.mix.assign(block_frames * 2, 0.0f);
    mixer.channel_count = std::clamp(channels, 1, MIX_CHANNELS);
    for (channel_state &c : mixer.channels)
        c = {};
    std::fill(std::begin(mixer.history), std::end(mixer.history), 0.0f);
    mixer.history_pos = 0;
    mixer.busy_ns = 0;
    mixer.usage_start = std::chrono::steady_clock::now();
    mixer.device_open = true;
    mixer.offline = offline;
    mixer.error = MIX_OK;
}

bool mix_init(int rate, int channels)
{
    if (mixer.device_open) {
        mixer.error = MIX_ERR_BUSY;
        return false;
    }
    if (!mixer.audio_started) {
        mixer.error = MIX_ERR_UNINITIALIZED;
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = audio_callback;
    if (SDL_OpenAudio(&want, &have) < 0) {
        mixer.error = MIX_ERR_INIT;
        return false;
    }
    if (have.format != AUDIO_S16SYS || have.channels != 2) {
        SDL_CloseAudio();
        mixer.error = MIX_ERR_OUTPUT_FORMAT;
        return false;
    }
    mixer_start((size_t)have.samples * 2, channels, false);
    SDL_PauseAudio(0);
    return true;
}

bool mix_init_offline(int channels)
{
    if (mixer.device_open) {
        mixer.error = MIX_ERR_BUSY;
        return false;
    }
    mixer_start(MIX_OFFLINE_BLOCK, channels, true);
    return true;
}

void mix_render(short *out, int frames)
{
    if (!mixer.device_open || !mixer.offline)
        return;
    while (frames > 0) {
        const int n = std::min(frames, MIX_OFFLINE_BLOCK);
        mix_frames(out, n);
        out += 2 * n;
        frames -= n;
    }
}

void mix_close()
{
    if (mixer.device_open) {
        if (!mixer.offline)
            SDL_CloseAudio();
        mixer.device_open = false;
        mixer.offline = false;
    }
    for (channel_state &c : mixer.channels)
        c = {};
    if (mixer.audio_started) {
        SDL_AudioQuit();
        mixer.audio_started = false;
    }
}

int mix_get_error()
{
    return mixer.error;
}

mix_stream *mix_stream_open(const void *data, size_t size)
{
    mix_stream *s = new mix_stream{};
    s->data = static_cast<const unsigned char *>(data);
    s->size = (sf_count_t)size;
    s->file = sf_open_virtual(&memory_io, SFM_READ, &s->info, s);
    if (!s->file || s->info.channels < 1 || s->info.samplerate < 1) {
        if (s->file)
            sf_close(s->file);
        delete s;
        mixer.error = MIX_ERR_FILE_FORMAT;
        return nullptr;
    }
    if (s->info.channels <= STREAM_MAX_CHANNELS)
        s->buffer.resize((size_t)STREAM_BLOCK_FRAMES * (size_t)s->info.channels);
    stream_rewind_to(s, 0);
    return s;
}

bool mix_stream_set_time(mix_stream *s, int ms)
{
    if (!s || ms < 0) {
        mixer.error = MIX_ERR_INVALID_PARAM;
        return false;
    }
    sf_count_t frame = (sf_count_t)ms * s->info.samplerate / 1000;
    if (frame > s->info.frames)
        frame = s->info.frames;
    mixer_lock();
    stream_rewind_to(s, frame);
    mixer_unlock();
    return true;
}

int mix_stream_play(int channel, mix_stream *s)
{
    if (!mixer.device_open) {
        mixer.error = MIX_ERR_UNINITIALIZED;
        return -1;
    }
    if (!s || channel < MIX_FREE || channel >= mixer.channel_count) {
        mixer.error = MIX_ERR_INVALID_PARAM;
        return -1;
    }
    mixer_lock();
    int chosen = -1;
    for (int i = 0; i < mixer.channel_count && channel == MIX_FREE; i++)
        if (!mixer.channels[i].stream) {
            chosen = i;
            break;
        }
    if (channel >= 0)
        chosen = channel;
    if (chosen >= 0) {
        for (channel_state &c : mixer.channels)
            if (c.stream == s)
                c.stream = nullptr;
        mixer.channels[chosen] = {s, false};
    }
    mixer_unlock();
    if (chosen < 0)
        mixer.error = MIX_ERR_CHANNEL_ALLOC;
    return chosen;
}

bool mix_stream_stop(mix_stream *s)
{
    if (!s)
        return false;
    mixer_lock();
    for (channel_state &c : mixer.channels)
        if (c.stream == s)
            c.stream = nullptr;
    mixer_unlock();
    return true;
}

void mix_stream_close(mix_stream *s)
{
    if (!s)
        return;
    mix_stream_stop(s);
    sf_close(s->file);
    delete s;
}

long mix_stream_position(const mix_stream *s)
{
    return s ? s->position : 0;
}

void mix_set_paused(int channel, bool paused)
{
    if (!mixer.device_open)
        return;
    mixer_lock();
    for (int i = 0; i < MIX_CHANNELS; i++)
        if (channel == MIX_ALL || channel == i)
            mixer.channels[i].paused = paused;
    mixer_unlock();
}

void mix_update()
{
    if (!mixer.device_open)
        return;
    // Processor usage: the share of wall time the mixer spent, per window
    // of at least half a second.
    const auto now = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(now - mixer.usage_start).count();
    if (wall >= 0.5) {
        mixer.cpu_usage = (float)(mixer.busy_ns.exchange(0) * 1e-9 / wall * 100.0);
        mixer.usage_start = now;
    }
}

const float *mix_get_spectrum()
{
    if (!mixer.device_open)
        return nullptr;
    float window[SPECTRUM_WINDOW];
    mixer_lock();
    for (int i = 0; i < SPECTRUM_WINDOW; i++)
        window[i] = mixer.history[(mixer.history_pos + i) % SPECTRUM_WINDOW];
    mixer_unlock();
    mix_spectrum_of(window, mixer.spectrum);
    return mixer.spectrum;
}

float mix_cpu_usage()
{
    return mixer.cpu_usage;
}

int mix_channels_playing()
{
    if (!mixer.device_open)
        return 0;
    int n = 0;
    mixer_lock();
    for (const channel_state &c : mixer.channels)
        n += c.stream && !c.paused;
    mixer_unlock();
    return n;
}
