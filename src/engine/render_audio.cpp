// The soundtrack of an offline render. The mixer runs without a device:
// after each frame its samples go to the soundtrack's encoder (or into a WAV
// file), and at the end the encoded stream is copied beside the video's
// into the output's container.
#include "engine/render_encoder.h"

#include "platform/process.h"
#include "sound/mixer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void wav_header(FILE *f, long frames)
{
    const uint32_t data = (uint32_t)(frames * 4);
    auto u32 = [f](uint32_t v) {
        const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                    (unsigned char)(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [f](uint16_t v) {
        const unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(MIX_RATE);
    u32(MIX_RATE * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
}

std::vector<std::string> audio_codec_args()
{
    const std::string e = extension_of(render.output);
    if (e == ".wav")
        return {"-c:a", "pcm_s16le"};
    if (render.codec == "ffv1" || e == ".flac" || e == ".mkv")
        return {"-c:a", "flac"};
    return {"-c:a", "aac", "-b:a", "192k"};
}

} // namespace

bool audio_start()
{
    render_output *j = active_output;
    const std::string e = extension_of(render.output);
    if (render.audio && render.audio_only && e == ".wav") {
        j->audio_part = part_name("audio", ".wav");
        j->audio = std::fopen(j->audio_part.c_str(), "wb");
        if (!j->audio) {
            std::fprintf(stderr, "tessera: cannot write '%s': %s\n", j->audio_part.c_str(), std::strerror(errno));
            return false;
        }
        wav_header(j->audio, 0);
    } else if (render.audio) {
        // The soundtrack is encoded while the frames are drawn, not after:
        // at the end its stream is only copied beside the video's.
        j->audio_part = part_name("audio", ".mka");
        j->audio_log = part_name("audiolog", ".txt");
        std::vector<std::string> args = {encoder_path(), "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le",
                                         "-ar", std::to_string(MIX_RATE), "-ac", "2", "-i", "pipe:0"};
        for (const std::string &a : audio_codec_args())
            args.push_back(a);
        args.push_back(j->audio_part);
        // A second of sound fits in the pipe, so the frames never wait for it.
        j->audio_encoder = encoder_start(args, j->audio_log, &j->audio_in, 1 << 20);
        if (j->audio_encoder < 0)
            return false;
    }
    return true;
}

bool sound_to_encoder(const std::vector<short> &samples)
{
    render_output *j = active_output;
    if (j->audio)
        std::fwrite(samples.data(), sizeof(short), samples.size(), j->audio);
    else if (j->audio_in >= 0 && !write_all(j->audio_in, samples.data(), samples.size() * sizeof(short)))
        return false;
    j->audio_frames += (long)samples.size() / 2;
    return true;
}

bool audio_finish(std::string *result)
{
    render_output *j = active_output;
    const std::string e = extension_of(render.output);
    if (j->audio) {
        wav_header(j->audio, j->audio_frames);
        std::fclose(j->audio);
        j->audio = nullptr;
        *result = j->audio_part;
    } else if (j->audio_encoder > 0) {
        close(j->audio_in);
        j->audio_in = -1;
        const int status = process_wait(j->audio_encoder);
        j->audio_encoder = -1;
        if (status != 0 || j->write_failed)
            return encoder_failed("encoding the soundtrack", status, j->audio_log);
        // Both streams are encoded: they are copied into the output's
        // container side by side.
        j->mux_part = part_name("mux", e);
        process_plan mux;
        mux.args = {encoder_path(), "-hide_banner", "-loglevel", "error", "-y"};
        if (!render.audio_only)
            mux.args.insert(mux.args.end(), {"-i", j->video_part});
        mux.args.insert(mux.args.end(), {"-i", j->audio_part});
        if (!render.audio_only)
            mux.args.insert(mux.args.end(), {"-map", "0:v:0", "-map", "1:a:0"});
        mux.args.insert(mux.args.end(), {"-c", "copy"});
        if (e == ".mp4" || e == ".mov" || e == ".m4a")
            mux.args.insert(mux.args.end(), {"-movflags", "+faststart"});
        mux.args.push_back(j->mux_part);
        mux.error_log = j->encoder_log;
        const pid_t pid = process_start(mux);
        const int status_mux = pid > 0 ? process_wait(pid) : 127;
        if (status_mux != 0)
            return encoder_failed("adding the soundtrack", status_mux, j->encoder_log);
        *result = j->mux_part;
    }
    return true;
}
