// The engine's own sound layer, standing in for the Windows-era sound
// library: SDL audio output at 44100 Hz stereo with up to 32 channels mixed
// in software, streams decoded from memory by libsndfile, and a 512-band
// spectrum (FFTW) of the last 1024 mixed samples. Calls come from the main
// thread; SDL's audio thread mixes.
#pragma once

#include <cstddef>

constexpr int MIX_RATE = 44100;
constexpr int MIX_CHANNELS = 32;
constexpr int SPECTRUM_BANDS = 512;
constexpr int SPECTRUM_WINDOW = 2 * SPECTRUM_BANDS;
constexpr int MIX_FREE = -1;      // any free channel
constexpr int MIX_ALL = -3;       // every channel
constexpr int MIX_OFFLINE_BLOCK = 4096;   // frames mixed in one step offline
constexpr float MIX_VERSION = 3.75f;

// Error codes, as the engine's messages name them (see sound_error_name).
enum mix_error : int {
    MIX_OK = 0,
    MIX_ERR_BUSY = 1,
    MIX_ERR_UNINITIALIZED = 2,
    MIX_ERR_INIT = 3,
    MIX_ERR_ALLOCATED = 4,
    MIX_ERR_PLAY = 5,
    MIX_ERR_OUTPUT_FORMAT = 6,
    MIX_ERR_FILE_NOTFOUND = 9,
    MIX_ERR_FILE_FORMAT = 10,
    MIX_ERR_FILE_BAD = 11,
    MIX_ERR_MEMORY = 12,
    MIX_ERR_INVALID_PARAM = 14,
    MIX_ERR_CHANNEL_ALLOC = 16,
};

struct mix_stream;

// The layer's version: MIX_VERSION when the decoder library can read every
// format the engine promises (WAV, FLAC, OGG Vorbis and Opus, MP3), lower
// otherwise.
float mix_version();
// Output 2 is SDL's audio; false (MIX_ERR_INIT) when SDL audio cannot start.
bool mix_set_output(int output);
// Driver 0 is the system's audio device, driver 1 SDL's silent "dummy" one.
int mix_num_drivers();
bool mix_set_driver(int driver);
bool mix_init(int rate, int channels);
// Opens the mixer without a device: nothing plays until mix_render mixes the
// next frames on the caller's thread, so sound follows a timeline that runs
// at any speed. Rate MIX_RATE.
bool mix_init_offline(int channels);
// The next `frames` stereo frames (16-bit, interleaved) of an offline mixer;
// the spectrum is of the last of them.
void mix_render(short *out, int frames);
void mix_close();
int mix_get_error();

// Opens a stream over data that must outlive it; null on failure.
mix_stream *mix_stream_open(const void *data, size_t size);
bool mix_stream_set_time(mix_stream *stream, int ms);
// The channel it plays on, or -1.
int mix_stream_play(int channel, mix_stream *stream);
bool mix_stream_stop(mix_stream *stream);
void mix_stream_close(mix_stream *stream);
// Frames decoded so far (where the stream is), for tests.
long mix_stream_position(const mix_stream *stream);

void mix_set_paused(int channel, bool paused);
void mix_update();
// The 512-band magnitude spectrum of what was played last; null when the
// layer is not running.
const float *mix_get_spectrum();
float mix_cpu_usage();
int mix_channels_playing();

// Magnitudes of the 512 bands of 1024 samples (Hann window), scaled so that a
// full-scale sine peaks near 1.
void mix_spectrum_of(const float *samples, float *bands);
