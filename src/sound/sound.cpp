// The sound system's start, stop and playback hooks, the beat detector on
// the spectrum, and the beat level it publishes.
#include "sound/sound.h"

#include "core/demo.h"
#include "core/messages.h"
#include "sound/mixer.h"

#include <algorithm>

// Brings the mixer up on the first driver that opens, or without a device, and passes pause,
// update and usage calls on to it. Separately, the beat functions turn spectra into a level,
// keeping their state in a detector the caller owns. That detector must go through beat_reset
// before beat_detect runs on it once per frame.
float beat = 0;

namespace {

// Indexed by the mix_error value, so the order matters: code 16, MIX_ERR_CHANNEL_ALLOC, must land
// on the seventeenth string. Entries for codes that mix_error does not define keep the later ones
// in place.
constexpr const char *error_names[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};

// Output type 2 names the system's audio output.
constexpr int SOUND_OUTPUT = 2;

bool fallback_warned = false;

} // namespace

const char *sound_error_name(int code)
{
    if (code >= 0 && code < (int)std::size(error_names))
        return error_names[code];
    return "Unknown error";
}

bool sound_offline = false;

void sound_init()
{
    if (mix_version() < MIX_VERSION)
        dkernel_error("Wrong FMOD version\nIt should be %.02f", MIX_VERSION);
    if (sound_offline) {
        if (!mix_init_offline(MIX_CHANNELS))
            dkernel_error("FMod: %s", sound_error_name(mix_get_error()));
        return;
    }
    if (!mix_set_output(SOUND_OUTPUT))
        dkernel_error("FMod: %s", sound_error_name(mix_get_error()));
    bool started = false;
    // A driver can start and its device still fail to open; mix_set_driver then shuts the audio
    // subsystem down before it starts the next driver.
    for (int driver = 0; driver < mix_num_drivers() && !started; driver++) {
        if (!mix_set_driver(driver))
            continue;
        started = mix_init(MIX_RATE, MIX_CHANNELS);
        if (started && driver > 0 && !fallback_warned) {
            // Said once: restarts open the silent driver again quietly.
            dkernel_warning("Sound: no audio device could be opened; playing silently");
            fallback_warned = true;
        }
    }
    if (!started)
        dkernel_error("FMod: %s", sound_error_name(mix_get_error()));
}

void sound_close()
{
    mix_close();
}

// Marks the channels as they are now; a stream played afterwards starts unpaused.
void sound_pause_all()
{
    mix_set_paused(MIX_ALL, true);
}

void sound_resume_all()
{
    mix_set_paused(MIX_ALL, false);
}

void sound_update()
{
    mix_update();
}

float sound_cpu_usage()
{
    return mix_cpu_usage();
}

int sound_channels_playing()
{
    return mix_channels_playing();
}

void beat_reset(beat_detector *d, float history_init, float threshold, float decay)
{
    d->history_init = history_init;
    d->beat_threshold = threshold;
    d->beat_decay = decay;
    std::fill(std::begin(d->energy_history), std::end(d->energy_history), history_init);
    d->history_count = 1;
    d->beat_value = 0;
}

float beat_detect(beat_detector *d, const float *spectrum, float time_step)
{
    float energy = 0, sum = 0;
    for (int i = 0; i < SPECTRUM_BANDS; i++)
        energy += spectrum[i];
    for (float e : d->energy_history)
        sum += e;
    // While the history fills, the divisor is one more than the energies stored. From a
    // history_init of 0, a steady energy gives a ratio of 2 on the second frame, 1.5 on the third
    // and 1.33 on the fourth.
    const float average = sum / (float)d->history_count;
    // With an average of 0, a positive energy gives an infinite ratio and so a beat; silence gives
    // 0/0, a NaN that compares false.
    if (energy / average > d->beat_threshold) {
        d->beat_value = 1;
    } else if (d->beat_value > 0) {
        // With a decay of 4 per second, a level of 1 reaches 0 in about a quarter of a second at
        // any frame rate.
        d->beat_value -= d->beat_decay * time_step;
        if (d->beat_value < 0)
            d->beat_value = 0;
    }
    // Stored only after the comparison, so a frame's energy does not raise the average it is
    // judged against.
    if (d->history_count < BEAT_HISTORY) {
        d->energy_history[d->history_count - 1] = energy;
        d->history_count++;
    } else {
        std::copy(d->energy_history + 1, d->energy_history + BEAT_HISTORY, d->energy_history);
        d->energy_history[BEAT_HISTORY - 1] = energy;
    }
    return d->beat_value;
}
