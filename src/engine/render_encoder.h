// What an offline render does below its loop: the job with everything it
// holds outside the process (encoders, a virtual display, temporary files),
// the frame pipeline from pixel-buffer objects to the video encoder, the
// soundtrack's way out, and the muxing at the end (render_output.cpp,
// render_frames.cpp, render_audio.cpp).
#pragma once

#include "engine/render.h"

#include <GL/glew.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int RENDER_MAX_EDGE = 16384;   // pixels along a frame's side

// What a render holds outside the process: the encoder, the virtual display
// and the temporary files. Made once and given back by the exit handler,
// which every way out of the process passes.
struct render_output {
    pid_t encoder = -1;
    int encoder_in = -1;
    pid_t display = -1;
    std::string video_part, audio_part, mux_part, encoder_log, audio_log;
    FILE *audio = nullptr;             // a WAV file written as the frames go (--audio-only to .wav)
    pid_t audio_encoder = -1;          // or the soundtrack's encoder, fed as the frames go
    int audio_in = -1;
    long audio_frames = 0;
    bool finished = false;

    // the frame pipeline
    std::thread writer;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<int> full, empty;       // buffer numbers
    std::vector<std::vector<unsigned char>> buffers;
    std::atomic<bool> write_failed{false};
    bool closing = false;
    GLuint pbo[2] = {0, 0};
    long pending = -1;                 // frame whose pixels wait in pbo[pending % 2]
    size_t frame_bytes = 0;
    long total = 0, encoded = 0;
};

extern render_output *active_output;
// Set by SIGINT or SIGTERM during a render.
extern volatile sig_atomic_t render_interrupted;

// The extension of a path, lower case with its dot ("" when none).
std::string extension_of(const std::string &path);
// The ffmpeg to run: $TESSERA_FFMPEG, else from PATH.
std::string encoder_path();

// Shared by the render's files: a hidden name next to the output for one
// step of the work; an ffmpeg reading from a pipe (its end to write into in
// `input`); a whole write; an encoder's failure said with the end of its log.
std::string part_name(const std::string &what, const std::string &extension);
pid_t encoder_start(const std::vector<std::string> &args, const std::string &log, int *input, int pipe_bytes = 0);
bool write_all(int fd, const void *data, size_t bytes);
bool encoder_failed(const char *step, int status, const std::string &log_file);
// The soundtrack's encoder (or WAV file) started; its stream finished and
// muxed beside the video's, `result` naming the file to rename into place.
bool audio_start();
bool audio_finish(std::string *result);

// Takes away everything the job left behind (an exit handler).
void job_cleanup();
// A virtual X display of at least the given size; sets DISPLAY.
bool start_display(int width, int height);
// Starts the encoders (before the production loads). False after a message.
bool encoders_start();
// Once the GL is up: the pool of buffers, the pixel-buffer objects and the
// thread that writes frames to the encoder.
void frames_begin();
// Called by the timeline in place of writing a TGA file.
void frame_to_encoder(unsigned frame);
// One frame's samples to the soundtrack (false when its encoder is gone).
bool sound_to_encoder(const std::vector<short> &samples);
// The last frame handed over, the video encoder closed and waited for;
// false after a message.
bool frames_end();
// The soundtrack closed, the streams muxed into one file, and that file
// renamed to the output. False after a message.
bool encoders_finish();
