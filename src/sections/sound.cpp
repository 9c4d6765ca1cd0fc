// The "sound" section type: music read whole into memory, streamed from the
// section's running time whenever it starts, and a beat detector on the
// spectrum that publishes the beat formulas read.
#include "sections/sound.h"

#include "core/files.h"
#include "core/messages.h"
#include "sections/toolkit.h"
#include "sound/mixer.h"
#include "sound/sound.h"

namespace {

// The stream reads from the file's bytes, so they live as long as it does.
struct sound_vars {
    mix_stream *stream = nullptr;
    int channel = -1;
    char *data = nullptr;          // the whole file; outlives the stream
    beat_detector detector{};
    ~sound_vars()
    {
        mix_stream_close(stream);   // stops it first
        delete[] data;
    }
};

} // namespace

void sound_load()
{
    if (!demo_state.sound)
        return;
    section *s = section_current();
    if (!section_need(s->string_count == 1, "1 string needed"))
        return;
    const char *path = s->strings[0].c_str();
    size_t size = 0;
    bool reported = false;
    char *data = archive_load(path, &size, &reported);
    if (!data) {
        if (!reported)
            section_error("file '%s' not found", path);
        return;
    }
    mix_stream *stream = mix_stream_open(data, size);
    if (!stream) {
        delete[] data;
        message_place here(path);
        section_error("FMod: %s", sound_error_name(mix_get_error()));
        return;
    }
    if (s->param_count != 0 && s->param_count != 3) {
        mix_stream_close(stream);
        delete[] data;
        section_error("sound: 3 params needed");
        return;
    }
    sound_vars *v = section_vars_set(new sound_vars);
    v->stream = stream;
    v->data = data;
}

void sound_start()
{
    if (!demo_state.sound || demo_state.play_state != PLAY_PLAYING)
        return;
    section *s = section_current();
    sound_vars *v = section_vars<sound_vars>();
    if (!v)
        return;
    if (s->run_time > 0 && !mix_stream_set_time(v->stream, (int)(s->run_time * 1000)))
        section_error("FMod: %s", sound_error_name(mix_get_error()));
    v->channel = mix_stream_play(MIX_FREE, v->stream);
    if (v->channel < 0)
        section_error("FMod: %s", sound_error_name(mix_get_error()));
    if (s->param_count == 3)
        beat_reset(&v->detector, s->params[0], s->params[1], s->params[2]);
    else
        beat_reset(&v->detector, 0, 1.4f, 4.0f);
}

// The beat follows the music frame by frame; sound draws nothing.
void sound_advance()
{
    if (!demo_state.sound)
        return;
    sound_vars *v = section_vars<sound_vars>();
    if (!v)
        return;
    const float *spectrum = mix_get_spectrum();
    if (!spectrum)
        return;
    beat = beat_detect(&v->detector, spectrum, demo_state.time_step);
}

void sound_end()
{
    if (!demo_state.sound)
        return;
    sound_vars *v = section_vars<sound_vars>();
    if (v)
        mix_stream_stop(v->stream);
}

void sound_release() { section_vars_free<sound_vars>(); }
