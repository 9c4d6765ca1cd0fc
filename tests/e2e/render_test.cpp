// Rendering a production into a video file with ffmpeg: the file holds the
// very frames `record 1` writes and the soundtrack in step with them, ranges
// joined give the full render, an interrupted render leaves nothing behind,
// and bad options are refused before any frame is drawn.
#include "kernel_fixture.h"
#include "picture.h"
#include "process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

// These must agree with tiny_production: 160 x 120 pixels, and at 10 frames a second with demo_end
// 0.95 the frame times run from 0.0 to 0.9 s, which makes 10 frames. decoded_frames also cuts its
// raw bytes by WIDTH and HEIGHT, so a production of another size cannot go through it.
constexpr int WIDTH = 160, HEIGHT = 120, FRAMES = 10;
// decoded_sound asks ffmpeg for 44100 literally, and rms turns seconds into sample positions with
// RATE, so the two have to change together.
constexpr int RATE = 44100;

// A 16-bit stereo WAV file of `frames` frames at RATE, both channels the
// same sample.
std::string wav_of(int frames, const std::function<int16_t(int)> &sample)
{
    std::string wav = "RIFF";
    // Both helpers append the number's bytes as they lie in memory. WAV fields are little-endian,
    // so this gives a valid header on a little-endian machine.
    auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size counts what follows this field: 36 more header bytes and 4 bytes a frame. One
    // second, 44100 frames, gives 176436.
    u32(36 + frames * 4);
    wav += "WAVEfmt ";
    // The format chunk: 16 bytes long, type 1 (PCM), 2 channels, the rate, 176400 bytes a second,
    // 4 bytes a frame and 16 bits a sample. The comma operator runs the calls from left to right,
    // which the layout depends on.
    u32(16), u16(1), u16(2), u32(RATE), u32(RATE * 4), u16(4), u16(16);
    wav += "data";
    u32(frames * 4);
    for (int i = 0; i < frames; i++) {
        const int16_t v = sample(i);
        // Samples are interleaved, left then right, so the same value goes in twice.
        u16((uint16_t)v), u16((uint16_t)v);
    }
    return wav;
}

// 160 x 120 at 10 frames a second for 0.95 s (frames 0 to 9), sound on: a
// picture, a fade whose colour moves, motion blur (state carried from frame
// to frame) and a 440 Hz tone from 0.3 s to 0.7 s.
std::string tiny_production(const std::string &extra_config = "")
{
    // extra_config lands after the fixed settings and before the first section, so it can hold
    // further settings, settings that repeat the ones above with other values, or whole sections.
    // demo_end 0.95 lies between the times of frame 9 (0.9 s) and frame 10 (1.0 s), so the frame
    // count does not hang on rounding.
    std::string dir = production("sound 1\ngl_width 160\ngl_height 120\ngl_panoramic 0\nrecord_fps 10\n"
                                 "demo_end 0.95\ncompress_tga 0\n" +
                                 extra_config +
                                 "[background]\nstart 0\nend 10\nlayer 1\nsTexture data/edge.tga\n"
                                 "[efxFader]\nstart 0\nend 10\nlayer 2\nblend SRC_ALPHA ONE_MINUS_SRC_ALPHA\n"
                                 "param 1 0 0 0.1 0 0 1 0.9\n"
                                 "[efxMotionBlur]\nstart 0\nend 10\nlayer 3\nblend SRC_ALPHA ONE_MINUS_SRC_ALPHA\n"
                                 "param 0.6 0.6\n"
                                 "[sound]\nstart 0.3\nend 0.7\nsMusic data/tone.wav\n" LOADING_SECTION);
    // The left half is white and the right half a blue ramp from 0 to 252 over the 64 rows, so a
    // picture that is flipped or shifted differs from the right one.
    picture_write(dir + "/data/edge.tga", 64, 64,
                  [](int x, int y) { return x < 32 ? rgb{255, 255, 255} : rgb{0, 0, y * 4}; });
    // One second of a 440 Hz tone at half scale.
    write_file(dir + "/data/tone.wav",
               wav_of(RATE, [](int i) { return (int16_t)std::lrint(16384 * std::sin(2 * M_PI * 440 * i / RATE)); }));
    return dir;
}

// Silence, and a loud burst of 150 ms at each of `clicks` (seconds), long
// enough for a frame's spectrum.
std::string click_track(double seconds, const std::vector<double> &clicks)
{
    return wav_of((int)(seconds * RATE), [&](int i) {
        const double t = (double)i / RATE;
        // A burst covers its start and not its end: a click at 0.25 s is loud from 0.25 s up to
        // just before 0.40 s. Overlapping clicks do not add up, as the sample is either loud or
        // zero.
        const bool loud = std::any_of(clicks.begin(), clicks.end(), [&](double c) { return t >= c && t < c + 0.15; });
        return loud ? (int16_t)std::lrint(30000 * std::sin(2 * M_PI * 1000 * t)) : (int16_t)0;
    });
}

// Returns the result without checking it, so the caller decides whether a failure is expected. The
// options go between the output and the production's directory, which comes last on the command
// line.
run_result render(const std::string &dir, const std::string &out, std::vector<std::string> options = {})
{
    std::vector<std::string> args = {TESSERA_BINARY, "--render", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir);
    return run(args, ".", 120);
}

// The decoded frames, each top row first, as RGB.
std::vector<std::string> decoded_frames(const std::string &video)
{
    // The raw file is written beside the video and stays there, so leftovers() on that directory
    // lists it too. Tests that expect an empty directory must not decode a video in it.
    const std::string raw = video + ".rgb";
    // ffmpeg is found on the PATH through env. -y lets the same video be decoded twice in one
    // test, the second run overwriting the raw file of the first.
    run_result r = run({"/usr/bin/env", "ffmpeg", "-v", "error", "-y", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller gets what could be read and has to
    // check the number of frames.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = slurp(raw);
    const size_t size = (size_t)WIDTH * HEIGHT * 3;
    std::vector<std::string> frames;
    // One frame is 160 * 120 * 3 = 57600 bytes. An incomplete frame at the end is dropped, so a
    // cut-off video shows up as a lower frame count.
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        frames.push_back(bytes.substr(at, size));
    return frames;
}

// The decoded soundtrack, 16-bit stereo at 44.1 kHz.
std::vector<int16_t> decoded_sound(const std::string &video)
{
    const std::string raw = video + ".pcm";
    // -ac 2 and -ar 44100 fix the layout whatever the file holds, so one second is 88200 samples,
    // left and right in turn.
    run_result r = run({"/usr/bin/env", "ffmpeg", "-v", "error", "-y", "-i", video, "-vn", "-f", "s16le", "-ac", "2", "-ar", "44100", raw});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = slurp(raw);
    // Half as many samples as bytes; an odd last byte would be left out, and the copy below takes
    // only the whole samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A recorded TGA frame as the decoder gives it: top row first, RGB.
std::string as_decoded(const picture &p)
{
    std::string rgb;
    // Row 0 of a picture is its bottom row while the decoder gives the top row first, so the rows
    // are walked downwards from the last.
    for (int row = p.height - 1; row >= 0; row--)
        for (int x = 0; x < p.width; x++) {
            // The leading :: is needed, as the local string rgb hides the type of that name.
            const ::rgb c = p.at(x, row);
            rgb += (char)c.r;
            rgb += (char)c.g;
            rgb += (char)c.b;
        }
    return rgb;
}

// Gives the values of one stream or format a line, joined by | without names. They come in
// ffprobe's own order and not in the order asked for: codec_type,codec_name comes out as
// ffv1|video. -count_frames makes it decode the file, which nb_read_frames needs. The exit status
// is not looked at, so a failed probe shows as missing text.
std::string probe(const std::string &video, const std::string &entries)
{
    return run({"/usr/bin/env", "ffprobe", "-v", "error", "-count_frames", "-show_entries", entries, "-of", "compact=p=0:nk=1", video}).out;
}

// The root mean square of both channels together between two times in seconds. A sine of amplitude
// A gives A / sqrt(2), so the half-scale tone gives about 11585.
double rms(const std::vector<int16_t> &s, double from, double to)
{
    // Seconds become a frame number first and are doubled afterwards, so a range starts on a left
    // sample: 0.3 s is frame 13230, sample 26460. The end is clipped to the samples there are. An
    // empty range gives 0, which also passes for silence, so check the length of the sound
    // separately.
    const size_t a = (size_t)(from * RATE) * 2, b = std::min(s.size(), (size_t)(to * RATE) * 2);
    double sum = 0;
    for (size_t i = a; i < b; i++)
        sum += (double)s[i] * s[i];
    return b > a ? std::sqrt(sum / (double)(b - a)) : 0;
}

// The names directly in the directory, hidden files and subdirectories included. The tests rely on
// that, since the encoder's unfinished files have names beginning with a dot.
std::vector<std::string> leftovers(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

// The same production goes two ways to the same pixels: through --render and ffmpeg, and through
// record 1 as TGA files. With the lossless ffv1 codec the two can be compared byte for byte; h264
// would not allow that.
TEST(render, the_video_holds_the_recorded_frames_and_the_soundtrack_in_step)
{
    const std::string dir = tiny_production(), out = temp_dir() + "/tiny.mkv";
    // Without a display the engine starts a virtual one of its own.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    // The value was copied into a string before this, because the pointer getenv returns belongs
    // to the environment that is changed here.
    unsetenv("DISPLAY");
    run_result r = render(dir, out, {"--codec", "ffv1"});
    // Put back before the first ASSERT, since a failing ASSERT leaves the test at once and would
    // skip it.
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "10/10 frames")) << r.err;

    const std::string streams = probe(out, "stream=codec_type,codec_name,width,height,nb_read_frames");
    EXPECT_TRUE(contains(streams, "ffv1|video|160|120|10\n")) << streams;
    EXPECT_TRUE(contains(streams, "flac|audio|")) << streams;
    // The file lasts 1.0 s and not the 0.95 s of demo_end, as each of the 10 frames is shown for a
    // full tenth of a second.
    EXPECT_NEAR(std::atof(probe(out, "format=duration").c_str()), 1.0, 0.011);

    // The frames record 1 writes for the same production.
    const std::string recorded = tiny_production("record 1\n");
    std::filesystem::create_directory(recorded + "/video");
    run_result rec = run({TESSERA_BINARY, "--batch", recorded});
    ASSERT_EQ(rec.status, 0) << rec.err;
    const std::vector<std::string> frames = decoded_frames(out);
    // An ASSERT, as the loop below indexes all ten frames.
    ASSERT_EQ(frames.size(), (size_t)FRAMES);
    // The comparison sits inside EXPECT_TRUE so that a failure prints the frame's number and not
    // two strings of 57600 bytes.
    for (int n = 0; n < FRAMES; n++)
        EXPECT_TRUE(frames[(size_t)n] == as_decoded(recorded_frame(recorded, n))) << "frame " << n;
    // Guards the comparison above: two runs that both gave one unchanging picture would agree as
    // well. The moving fade makes frames 1 and 8 differ.
    EXPECT_NE(frames[1], frames[8]);

    // The tone sounds from 0.3 s to 0.7 s of the file, to the millisecond.
    const std::vector<int16_t> sound = decoded_sound(out);
    // One second of stereo, 88200 samples. This comes before the silence checks because rms gives
    // 0 for sound that is not there.
    EXPECT_EQ(sound.size(), (size_t)RATE * 2);
    // The limits stay 1 ms clear of the tone's start and end on either side, so a soundtrack out
    // of step by more than that puts tone into a silent part or silence into the tone.
    EXPECT_LT(rms(sound, 0, 0.299), 1);
    EXPECT_NEAR(rms(sound, 0.301, 0.699), 16384 / std::sqrt(2.0), 200);
    EXPECT_LT(rms(sound, 0.701, 1.0), 1);
}

TEST(render, record_and_render_see_the_same_beats)
{
    // The whole window is as bright as the beat the shader is given: frames
    // that follow the music's clicks come out the same from both.
    auto beating = [](const std::string &extra) {
        // The shader is bound on layer 1, the background drawn through it on layer 2 and the
        // shader released on layer 3. The fragment shader ignores the texture and writes pulse to
        // every pixel, so the beat can be read off the picture. demo_end 1.95 at 10 frames a
        // second gives 20 frames.
        std::string dir = production("sound 1\ngl_width 160\ngl_height 120\ngl_panoramic 0\nrecord_fps 10\n"
                                     "demo_end 1.95\ncompress_tga 0\n" + extra +
                                     "[glslshaderbind]\nstart 0\nend 10\nlayer 1\nsV data/p.vert\nsF data/p.frag\n"
                                     "sU float pulse v1=beat;\n"
                                     "[background]\nstart 0\nend 10\nlayer 2\nsTexture data/white.tga\n"
                                     "[glslshaderunbind]\nstart 0\nend 10\nlayer 3\n"
                                     "[sound]\nstart 0\nend 10\nsMusic data/clicks.wav\n" LOADING_SECTION);
        write_file(dir + "/data/p.vert", "void main() { gl_Position = ftransform(); }\n");
        write_file(dir + "/data/p.frag", "uniform float pulse;\nvoid main() { gl_FragColor = vec4(pulse, pulse, pulse, 1.0); }\n");
        picture_write(dir + "/data/white.tga", 4, 4, [](int, int) { return rgb{255, 255, 255}; });
        // The bursts start halfway between two frame times and last longer than the 0.1 s from
        // frame to frame, so each one is sounding at a frame's time: the one from 0.25 to 0.40 s
        // at frame 3, 0.3 s.
        write_file(dir + "/data/clicks.wav", click_track(2, {0.25, 0.95, 1.45}));
        return dir;
    };
    const std::string out = temp_dir() + "/beats.mkv";
    run_result r = render(beating(""), out, {"--codec", "ffv1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string recorded = beating("record 1\n");
    std::filesystem::create_directory(recorded + "/video");
    run_result rec = run({TESSERA_BINARY, "--batch", recorded});
    ASSERT_EQ(rec.status, 0) << rec.err;

    const std::vector<std::string> frames = decoded_frames(out);
    ASSERT_EQ(frames.size(), 20u);
    int lit = 0;
    for (int n = 0; n < 20; n++) {
        EXPECT_TRUE(frames[(size_t)n] == as_decoded(recorded_frame(recorded, n))) << "frame " << n;
        // The first byte is the red of the top left pixel. One byte is enough, as the shader gives
        // the whole window a single grey.
        lit += frames[(size_t)n][0] != 0;
    }
    EXPECT_GT(lit, 2);    // the clicks are seen
    EXPECT_LT(lit, 17);   // and the silence between them
}

// A range may not start from a blank state: the motion blur carries earlier frames into it and the
// tone is already sounding. Comparing it with the full render shows whether that state was
// rebuilt.
TEST(render, ranges_rendered_apart_and_joined_equal_the_full_render)
{
    const std::string dir = tiny_production(), where = temp_dir();
    ASSERT_EQ(render(dir, where + "/full.mkv", {"--codec", "ffv1", "--quiet"}).status, 0);
    const std::vector<std::string> full = decoded_frames(where + "/full.mkv");
    ASSERT_EQ(full.size(), (size_t)FRAMES);

    // One range alone: exactly its frames, and the slice of the soundtrack.
    run_result r = render(dir, where + "/range.mkv", {"--codec", "ffv1", "--frames", "4:7", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> range = decoded_frames(where + "/range.mkv");
    // A:B leaves out B, so 4:7 is frames 4, 5 and 6.
    ASSERT_EQ(range.size(), 3u);
    for (int n = 0; n < 3; n++)
        EXPECT_TRUE(range[(size_t)n] == full[(size_t)n + 4]) << "frame " << n + 4;
    const std::vector<int16_t> full_sound = decoded_sound(where + "/full.mkv"),
                               range_sound = decoded_sound(where + "/range.mkv");
    // A frame of a tenth of a second is 4410 sound frames, so three of them are 13230, or 26460
    // samples in stereo. The division leaves no remainder, which is why the lengths can be
    // compared exactly.
    ASSERT_EQ(range_sound.size(), (size_t)RATE * 3 / 10 * 2);
    // The slice starts at frame 4, sample 35280 of the full soundtrack. The length was asserted
    // first, so that equal() compares the whole slice and not a shorter one.
    EXPECT_TRUE(std::equal(range_sound.begin(), range_sound.end(), full_sound.begin() + RATE * 4 / 10 * 2));

    // Three pieces in parallel, joined by the farm script.
    r = run({"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "-n", "3", "-e", TESSERA_BINARY, "--codec", "ffv1",
             where + "/farm.mkv", dir},
            ".", 180);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Comparing the two lists covers the number of frames as well as their contents, so a frame
    // lost or doubled where two pieces meet fails here.
    EXPECT_TRUE(decoded_frames(where + "/farm.mkv") == full);
    EXPECT_TRUE(decoded_sound(where + "/farm.mkv") == full_sound);
    for (const std::string &name : leftovers(where))
        EXPECT_EQ(name.find(".render-farm"), std::string::npos) << name;
}

// 160 x 120 at 10 frames a second for 3.95 s (40 frames) over the sample
// production's pictures, models and music, with every kind of state carried
// from frame to frame: on the CPU the beat, particles and their random
// numbers, a ray, a path, formulas that accumulate (a=a+1, vertices grown
// from where they were); on the GL render buffers written in one second and
// read in another, feedback through a buffer, motion blur, the accumulation
// buffer, a repeated glow, a viewport's partial screen copies under a blur,
// a light and a shader's settings.
std::string carrying_production()
{
    // Starts and ends such as 1.25 and 2.05 fall between frame times, so the frames a section runs
    // in do not depend on rounding. Buffer 1 is read on layer 6 and written on layer 30, so each
    // frame shows what the one before it left. Buffer 2 is written in frames 5 to 9 and read in
    // frames 26 to 35, so a piece that begins at frame 34 still needs frame 9 drawn.
    const std::string dir = production(
        "sound 1\ngl_width 160\ngl_height 120\ngl_panoramic 0\ngl_accum 1\nrecord_fps 10\ndemo_end 3.95\n"
        "[sound]\nstart 0\nend 10\nsMusic data/music.ogg\nparam 0 1.6 4\n"
        "[glslshaderbind]\nstart 0\nend 10\nlayer 1\nsVertex data/pulse.vert\nsFragment data/pulse.frag\n"
        "sPulse float pulse v1=beat*0.6;\n"
        "[background]\nstart 0\nend 10\nlayer 2\nsTexture data/sky.jpg\n"
        "[glslshaderunbind]\nstart 0\nend 10\nlayer 3\n"
        "[background]\nstart 0\nend 10\nlayer -2\nsTexture data/spark.tga\n"
        "[saveBuffer]\nstart 0\nend 10\nlayer -1\nparam 4 1 1\n"
        "[camera]\nstart 0\nend 10\nlayer 4\nfMode 0\ncPath data/scene_cam.spl\n"
        "[light]\nid lamp\nstart 0.15\nend 3.45\nlayer 5\nfIndex 1\ncColours data/warm.spl\n"
        "cDirection data/light_dir.spl\n"
        "[renderBuffer]\nid feedback\nstart 1.25\nend 2.05\nlayer 6\nblend ONE ONE\nparam 1 0 0 1\n"
        "[saveBuffer]\nstart 1.25\nend 2.05\nlayer 30\nparam 1 0 0\n"
        "[saveBuffer]\nstart 0.45\nend 0.95\nlayer 29\nparam 2 0 0\n"
        "[renderBuffer]\nid replay\nstart 2.55\nend 3.55\nlayer 7\nblend ONE ONE\nparam 2 0 0 1\n"
        "[objectShader2]\nstart 0\nend 10\nlayer 10\nfClearDepth 0\nsDir data/models/\nsModel sphere.lwo\n"
        "sLayers data/layers/chrome.lyr\nsDeform k=1.01+beat*0.01;\nsDeform x=x*k;y=y*k;\nsDeform z=z*k;\n"
        "sPlace a=a+1;tx=0;ty=0;tz=0;rx=0;ry=a*7;rz=0;\nsPlace sx=0.5;sy=0.5;sz=0.5;\nsPlace\n"
        "[particleMatrix2]\nstart 0.35\nend 10\nlayer 11\nblend SRC_ALPHA ONE\nparam 4 1\n"
        "sEmitter data/models/torus.3ds\nsGenerate rate=20+beat*300;initialParticles=40;\nsUpdate k=1+age*0.9;\n"
        "sUpdate x=px0*k+rand()*0.2;z=pz0*k;\nsUpdate y=py0*k+age*0.8-age*age*0.9;\n"
        "sUpdate red=1;green=1-age*0.5;blue=0.7;alpha=1-age/1.6;\nsUpdate size=0.05;life=1.6-age;\n"
        "sPlace a=a+1;tx=0;ty=0;tz=0;\nsPlace rx=20;ry=a*4;rz=0;\nsPlace sx=1;sy=1;sz=1;\n"
        "[pathway]\nstart 0.25\nend 10\nlayer 12\nparam 30 0.08 0.4 1 0.5\nsSprite data/spark.tga\n"
        "cPath data/trail.spl\n"
        "[ray]\nstart 0.45\nend 10\nlayer 13\nparam 1 12\ncShape data/bolt.spl\ncColour data/bolt_colour.spl\n"
        "[efxViewport]\nid window\nstart 3.05\nend 3.35\nlayer 14\ncRect data/window.spl\n"
        "[efxRepeat]\nstart 0.65\nend 3.65\nlayer 50\nparam 0.5 0.15 0 0.6 0.6 0.6 2 4\nsChild efxGlow\n"
        "[efxBoxBlur]\nstart 2.85\nend 10\nlayer 57\ncRadius data/blur.spl\n"
        "[efxAccum]\nstart 1.05\nend 3.05\nlayer 58\nblend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nparam 2 0.3 0.2\n"
        "[efxMotionBlur]\nid trail\nstart 0.85\nend 2.45\nlayer 59\nblend SRC_ALPHA ONE_MINUS_SRC_ALPHA\n"
        "param 0.6 0.6\n"
        "[efxMotionBlurAccum]\nid accum\nstart 2.25\nend 3.25\nlayer 60\nparam 0.7\n" LOADING_SECTION);
    // The copy merges into the data directory: files already there are kept, and without
    // skip_existing the copy would throw on the first one it met.
    std::filesystem::copy(TESSERA_DEMO_DIR "/data", dir + "/data",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    return dir;
}

TEST(render, ranges_of_a_production_carrying_every_kind_of_state_join_to_the_full_render)
{
    const std::string dir = carrying_production(), where = temp_dir();
    run_result r = render(dir, where + "/full.mkv", {"--codec", "ffv1", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> full = decoded_frames(where + "/full.mkv");
    const std::vector<int16_t> full_sound = decoded_sound(where + "/full.mkv");
    // The comparisons below index by this length, and 3.95 s at 10 frames a second is 40 frames.
    ASSERT_EQ(full.size(), 40u);
    // The feedback section starts at 1.25 s, so frame 13 is the first to show it. This check and
    // the next make sure that picture and sound hold something, as blank or silent renders would
    // join without a difference.
    EXPECT_NE(full[12], full[13]);
    EXPECT_GT(rms(full_sound, 0, 3.9), 100);

    // The pieces draw only part of the frames before them, and the plan says
    // which sections make them draw any.
    r = run({TESSERA_BINARY, "--plan", "7", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // 40 frames do not divide by 7, so the pieces are not all of one length; the last has 6. It
    // starts inside the run of 'replay' and after the other sections named below have ended or
    // while they still matter, which is why it has the most to rebuild.
    EXPECT_TRUE(contains(r.out, "piece 7 of 7: frames 34:40, warm-up advances ")) << r.out;
    for (const char *reason : {"'trail' (efxMotionBlur) builds its picture over all its frames",
                               "'accum' (efxMotionBlurAccum) builds the accumulation buffer over all its frames",
                               "'replay' (renderBuffer) reads render buffer 2, written in frame 9 drawn",
                               "'window' (efxViewport) copies another part of the screen than the whole",
                               "'lamp' (light) leaves GL settings to the frames after it"})
        EXPECT_TRUE(contains(r.out, reason)) << reason << "\n" << r.out;
    // Adds up the frames that the pieces step through without drawing. The 17 is the length of the
    // text searched for, so atol starts at the number, and at++ moves the search past the place
    // just found.
    long advanced = 0;
    for (size_t at = 0; (at = r.out.find("warm-up advances ", at)) != std::string::npos; at++)
        advanced += std::atol(r.out.c_str() + at + 17);
    // If the warm-ups drew every earlier frame, this sum would be 0. A sum above 40 means that
    // more than a whole production's worth of drawing is saved over the seven pieces.
    EXPECT_GT(advanced, 40) << r.out;

    // Ranges of equal length, and ranges cut where they take alike.
    for (const auto &[pieces, cut] : {std::pair<const char *, const char *>{"1", ""}, {"3", ""}, {"7", ""},
                                      {"3", "--balance"}}) {
        SCOPED_TRACE(std::string(pieces) + " pieces " + cut);
        // The piece count and the option are part of the name, so the two rounds with 3 pieces
        // write different files: farm3.mkv and farm3--balance.mkv.
        const std::string out = where + "/farm" + pieces + cut + ".mkv";
        std::vector<std::string> args = {"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "-n", pieces};
        // An empty cut stands for no option. It must not be passed on, as the script would get an
        // empty argument.
        if (*cut)
            args.push_back(cut);
        args.insert(args.end(), {"-e", TESSERA_BINARY, "--codec", "ffv1", out, dir});
        r = run(args, ".", 300);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> joined = decoded_frames(out);
        ASSERT_EQ(joined.size(), full.size());
        for (size_t n = 0; n < full.size(); n++)
            EXPECT_TRUE(joined[n] == full[n]) << "frame " << n;
        EXPECT_TRUE(decoded_sound(out) == full_sound);
    }
}

// Each row adds sections that carry one kind of state to the same plain background, and the plan
// for the second piece is compared word for word. In the lines expected, the frames advanced and
// the frames drawn add up to the 10 before the piece.
TEST(render, a_plan_draws_before_a_range_only_what_carries_into_it)
{
    // Two pieces of 20 frames at 10 a second: frames 0:10 and 10:20.
    const std::string picture = "[background]\nstart 0\nend 10\nlayer 1\nsTexture data/fonts/font.tga\n";
    // One production and the plan it should give. For the motion blur, a start at 0.25 s makes
    // frame 3 the first one, and an end at 1.55 s keeps it running into the second piece. Its
    // picture builds on all its frames, so frames 3 to 9 are drawn, which is 7, and the first 3
    // are just advanced.
    struct row {
        // what names the row in a failure, sections follow the background, and config holds
        // settings that have to stand before the first section.
        const char *what, *sections, *config;
        // Given without line ends, which are added when the expected text is put together.
        std::vector<std::string> second;   // the second piece's lines
    } rows[] = {
        {"nothing carried", "", "", {"piece 2 of 2: frames 10:20, warm-up advances 10 frames and draws 0"}},
        {"CPU state only",
         "[particleMatrix2]\nid sparks\nstart 0.25\nend 10\nlayer 2\nparam 4 1\nsEmitter data/dots.3ds\n"
         "sGenerate rate=10;initialParticles=5;\nsUpdate x=px0+rand();\nsUpdate\nsUpdate\nsUpdate\nsUpdate\n"
         "sPlace a=a+1;tx=a;\nsPlace\nsPlace\n"
         "[ray]\nid bolt\nstart 0.25\nend 10\nlayer 3\nparam 1 4\ncShape data/bolt.spl\ncColour data/colour.spl\n",
         "", {"piece 2 of 2: frames 10:20, warm-up advances 10 frames and draws 0"}},
        {"motion blur",
         "[efxMotionBlur]\nid blur\nstart 0.25\nend 1.55\nlayer 2\nparam 0.5 0.5\n", "",
         {"piece 2 of 2: frames 10:20, warm-up advances 3 frames and draws 7",
          "  'blur' (efxMotionBlur) builds its picture over all its frames: frames 3-9 drawn"}},
        {"repeated motion blur",
         "[efxRepeat]\nid again\nstart 0.55\nend 1.55\nlayer 2\nparam 0.5 0.3 0 0.5 0.5\nsChild efxMotionBlur\n", "",
         {"piece 2 of 2: frames 10:20, warm-up advances 6 frames and draws 4",
          "  'again' (efxRepeat) builds its picture over all its frames: frames 6-9 drawn"}},
        {"accumulation buffer", "[efxMotionBlurAccum]\nid trail\nstart 0.75\nend 1.55\nlayer 2\nparam 0.5\n",
         "gl_accum 1\n",
         {"piece 2 of 2: frames 10:20, warm-up advances 8 frames and draws 2",
          "  'trail' (efxMotionBlurAccum) builds the accumulation buffer over all its frames: frames 8-9 drawn"}},
        {"render buffer",
         "[saveBuffer]\nid keep\nstart 0.25\nend 0.55\nlayer 5\nparam 2 0 0\n"
         "[renderBuffer]\nid replay\nstart 1.25\nend 1.85\nlayer 1\nparam 2 0 0 1\n",
         "", {"piece 2 of 2: frames 10:20, warm-up advances 9 frames and draws 1",
              "  'replay' (renderBuffer) reads render buffer 2, written in frame 5 drawn"}},
        {"GL settings", "[light]\nid lamp\nstart 0\nend 0.65\nlayer 2\nparam 1\ncA data/colour9.spl\ncB data/dir.spl\n",
         "", {"piece 2 of 2: frames 10:20, warm-up advances 9 frames and draws 1",
              "  'lamp' (light) leaves GL settings to the frames after it: frame 6 drawn"}},
        {"viewport",
         "[efxRadialBlur]\nid zoom\nstart 0\nend 0.15\nlayer 3\nparam 2 0 0.5 0.5 0 0.1 0.5 0.5 0.5 0.5\n"
         "[efxViewport]\nid window\nstart 0.35\nend 0.65\nlayer 2\ncRect data/rect.spl\n",
         "", {"piece 2 of 2: frames 10:20, warm-up advances 6 frames and draws 4",
              "  'window' (efxViewport) copies another part of the screen than the whole, which later frames can show: "
              "frames 1, 4-6 drawn"}},
    };
    // The render buffer row saves in frames 3 to 5, and only the last of these is drawn, since
    // each save replaces the one before. In the viewport row the zoom runs in frames 0 and 1 and
    // the window in frames 4 to 6; the plan draws 1 and 4 to 6, four frames, and advances the
    // other six.
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        const std::string dir = production(std::string("gl_width 160\ngl_height 120\nrecord_fps 10\ndemo_end 1.95\n") +
                                           c.config + picture + c.sections + LOADING_SECTION);
        // The data files are written for every row, whether or not its sections use them, so a new
        // row can refer to them without further set-up.
        write_file(dir + "/data/bolt.spl", "0 0 0 1 1 0 0.1 2 0.5 2\n0 0 0 1 1 0 0.1 2 0.5 2\n");
        write_file(dir + "/data/colour.spl", "1 1 1\n1 1 1\n");
        write_file(dir + "/data/colour9.spl", "1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1\n");
        write_file(dir + "/data/dir.spl", "0 0 1\n0 0 1\n");
        write_file(dir + "/data/rect.spl", "0.1 0.1 0.5 0.5\n0.1 0.1 0.5 0.5\n");
        std::filesystem::copy_file(TESSERA_DEMO_DIR "/data/models/dots.3ds", dir + "/data/dots.3ds");
        run_result r = run({TESSERA_BINARY, "--plan", "2", dir});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.out.find("piece 2 of 2");
        // An ASSERT, as substr throws when it is given npos as its start.
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string expected;
        for (const std::string &line : c.second)
            expected += line + "\n";
        // The slice runs from the second piece's line to the closing summary, so a reason too many
        // fails the test just like one missing. Without the summary the slice takes the rest of
        // the output and differs as well.
        EXPECT_EQ(r.out.substr(at, r.out.find("drawn in all") - at), expected);
        // The first piece has no frames before it, so its warm-up is empty in every row.
        EXPECT_TRUE(contains(r.out, "piece 1 of 2: frames 0:10, warm-up advances 0 frames and draws 0\n")) << r.out;
        // The farm prints the engine's plan.
        run_result farm = run({"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "--plan", "-n", "2", "-e",
                               TESSERA_BINARY, dir});
        EXPECT_EQ(farm.status, 0) << farm.err;
        EXPECT_EQ(farm.out, r.out);
    }

    // A production with an error: reported as any run reports it, no plan.
    const std::string bad = production("gl_width 160\ngl_height 120\nrecord_fps 10\ndemo_end 1.95\n"
                                       "[background]\nstart 0\nend 10\nlayer 1\nsTexture data/missing.tga\n"
                                       LOADING_SECTION);
    const std::string farm_script = TESSERA_SOURCE_DIR "/tools/render-farm.sh";
    for (const std::vector<std::string> &args : {std::vector<std::string>{TESSERA_BINARY, "--plan", "2", bad},
                                                 {"/bin/bash", farm_script, "--plan", "-e", TESSERA_BINARY, bad}}) {
        run_result r = run(args);
        // Status 1 is for an error in the production; options that are refused give 2, as the last
        // test in this file checks.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "In './main.kvx', line 5:\nError: Error loading 'data/missing.tga'")) << r.err;
        EXPECT_FALSE(contains(r.out, "piece")) << r.out;
    }
}

// A port nothing listens on now.
int free_port()
{
    // Binds a socket to port 0, which lets the system pick a free port, reads the number back and
    // closes the socket. The port is not held afterwards, so the server meant for it should be
    // started soon.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // sin_port is still 0 from the initialisation above, and that is what asks for a port of the
    // system's choice.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
    close(fd);
    // The port is stored in network byte order and the callers print it as a plain number.
    return ntohs(a.sin_port);
}

// An ssh server of the test's own on a loopback port, taking only a key the
// test made, as two "hosts": two login entries that reach it by two names.
struct ssh_hosts {
    // dir holds the keys, the server's configuration and the list of logins. login_file is the
    // path to hand to the farm script with -S.
    std::string dir, login_file;
    int port = 0;
    child_process sshd;

    // The order matters: the keys and the port go into the configuration, the configuration has to
    // be there when the server starts, and the logins can only be tried once it runs.
    ssh_hosts()
    {
        dir = temp_dir();
        port = free_port();
        for (const char *key : {"host", "user"})
            EXPECT_EQ(run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key}).status, 0);
        std::filesystem::copy_file(dir + "/user.pub", dir + "/authorized_keys");
        // StrictModes is off because sshd otherwise refuses key files below a directory that
        // others may write to, as temporary directories often are. AcceptEnv is one half of
        // passing ASAN_OPTIONS on; the SendEnv in the client's command is the other, and the
        // variable crosses only with both.
        write_file(dir + "/sshd_config", "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + dir +
                                             "/host\nAuthorizedKeysFile " + dir + "/authorized_keys\nPidFile " + dir +
                                             "/sshd.pid\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                             "UsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
                                             "AcceptEnv SDL_AUDIODRIVER ASAN_OPTIONS\n");
        std::filesystem::create_directories("/run/sshd");   // its privilege separation needs it
        // -D keeps the server in the foreground, so the process started here is the one the
        // destructor ends. -e sends its log to stderr, which the test prints when a login fails.
        sshd = start_process({"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"});
        const char *user = getpwuid(getuid())->pw_name;
        // BatchMode makes ssh fail where it would ask a question, which would leave the test
        // waiting. The host key is new for each run, so it is accepted unseen and not recorded.
        // The string ends in a space so that a host and a command can be added.
        const std::string ssh = "ssh -p " + std::to_string(port) + " -i " + dir +
                                "/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
                                " -o LogLevel=ERROR -o SendEnv=ASAN_OPTIONS ";
        login_file = dir + "/logins";
        // Both lines reach the same server, once by address and once by name, so the script sees
        // two different hosts.
        write_file(login_file, "1/" + ssh + user + "@127.0.0.1\n1/" + ssh + user + "@localhost\n");
        // Tries a login up to 100 times with 100 ms between, as the server needs a moment before
        // it listens. Running out of tries is not reported here; the test makes a login of its own
        // first and stops there.
        for (int i = 0; i < 100 && run({"/bin/sh", "-c", ssh + "127.0.0.1 true"}).status != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~ssh_hosts() { finish_process(sshd); }
};

TEST(render, the_farm_over_ssh_hosts_joins_the_full_render_and_stops_on_an_unreachable_one)
{
    ssh_hosts hosts;
    // Shows that the login works before the farm is tried, so a broken server is not taken for a
    // broken script. The server's log is printed on failure.
    ASSERT_EQ(run({"/bin/sh", "-c", "ssh -p " + std::to_string(hosts.port) + " -i " + hosts.dir +
                                        "/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                                        "-o BatchMode=yes 127.0.0.1 echo reached"})
                  .out,
              "reached\n")
        << slurp(hosts.sshd.dir + "/err");
    // A path with a space and a quote, to be carried through ssh's shell.
    // LeakSanitizer's own tracer crashes in a process of an ssh session (it
    // cannot stop the world there); leaks are looked for in every other test.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Copied before setenv, which may invalidate the pointer. After this, asan itself is used only
    // to tell whether the variable was set at all.
    const std::string asan_before = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asan_before + ":detect_leaks=0").c_str(), 1);
    const std::string dir = tiny_production(), where = temp_dir() + "/shared dir's";
    std::filesystem::create_directories(where);
    ASSERT_EQ(render(dir, where + "/full.mkv", {"--codec", "ffv1", "--quiet"}).status, 0);
    // The script gets the output and the production by paths that local and remote commands share,
    // since both hosts are this machine.
    run_result r = run({"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "-n", "3", "-S", hosts.login_file, "-e",
                        TESSERA_BINARY, "--codec", "ffv1", where + "/farm.mkv", dir},
                       ".", 300);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(decoded_frames(where + "/farm.mkv") == decoded_frames(where + "/full.mkv"));
    EXPECT_TRUE(decoded_sound(where + "/farm.mkv") == decoded_sound(where + "/full.mkv"));

    // Cut by a profile's costs: other ranges, the same frames.
    ASSERT_EQ(render(dir, where + "/profiled.mkv", {"--codec", "ffv1", "--quiet", "--profile", where + "/p.csv"}).status, 0);
    r = run({"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "-n", "3", "-S", hosts.login_file, "-e",
             TESSERA_BINARY, "--codec", "ffv1", "--profile-from", where + "/p.csv", where + "/balanced.mkv", dir},
            ".", 300);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(decoded_frames(where + "/balanced.mkv") == decoded_frames(where + "/full.mkv"));
    EXPECT_TRUE(decoded_sound(where + "/balanced.mkv") == decoded_sound(where + "/full.mkv"));

    // A host nobody answers on: the farm stops, says which, and leaves no
    // joined file and no pieces.
    const std::string unreachable = hosts.dir + "/unreachable";
    // Nothing listens on this port, so ssh is turned away and ends with 255, the status it uses
    // for its own errors. That is the exit number looked for below, and it tells a failed
    // connection from a failed render.
    write_file(unreachable, "1/ssh -p " + std::to_string(free_port()) +
                                " -o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=no 127.0.0.1\n");
    r = run({"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "-n", "2", "-S", unreachable, "-e", TESSERA_BINARY,
             "--codec", "ffv1", where + "/never.mkv", dir},
            ".", 300);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, ".mkv failed on 127.0.0.1 (exit 255)")) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "render-farm: stopped; no video was written")) << r.err;
    // The check covers the joined file, and the loop after it the pieces and working files the
    // script makes beside it.
    EXPECT_FALSE(std::filesystem::exists(where + "/never.mkv"));
    for (const std::string &name : leftovers(where))
        EXPECT_EQ(name.find(".render-farm"), std::string::npos) << name;
    // A variable that was not set before is removed and not left empty, so that later tests see
    // the environment as it was.
    if (asan)
        setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

// A one-node Slurm cluster of the test's own: munge with a key it makes,
// slurmctld and slurmd on free ports with a configuration it writes, all in
// a temporary directory; stopped at the end.
struct slurm_cluster {
    // dir holds the keys, sockets, state and logs of all three daemons, and conf is the
    // configuration that SLURM_CONF points to while the cluster lives.
    std::string dir, conf;
    child_process munged, controller, node;

    slurm_cluster()
    {
        // The daemons build on each other: munged has to have its socket before the Slurm daemons
        // can authenticate through it, and the node is usable once the controller reports it idle.
        // The constructor waits at both places.
        dir = temp_dir();
        std::filesystem::create_directories(dir + "/munge");
        // munged is strict about who can reach its files, so its directory is open to the owner
        // alone.
        std::filesystem::permissions(dir + "/munge", std::filesystem::perms::owner_all);
        write_file(dir + "/munge.key", std::string(1024, 'k') + dir);
        // Done after the key is written, as a file that its owner may just read could no longer be
        // opened for writing by an ordinary user.
        std::filesystem::permissions(dir + "/munge.key", std::filesystem::perms::owner_read);
        munged = start_process({"/usr/sbin/munged", "--foreground", "--force", "--key-file=" + dir + "/munge.key",
                                "--socket=" + dir + "/munge/munge.sock", "--pid-file=" + dir + "/munge/munged.pid",
                                "--log-file=" + dir + "/munge/munged.log", "--seed-file=" + dir + "/munge/seed"});
        // The buffer is zeroed and gethostname is told of one byte less, so the name ends in a
        // zero even when it is cut short.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // Slurm knows a node by its short name. Without a dot find gives npos and substr keeps the
        // whole name.
        const std::string node_name = std::string(host).substr(0, std::string(host).find('.'));
        conf = dir + "/slurm.conf";
        // One machine is both controller and sole node, so the same name appears in each place.
        // The none and linuxproc plugins do without an accounting database and control groups, so
        // the cluster needs no set-up outside its directory, and the two free ports keep it apart
        // from a Slurm already running.
        write_file(conf, "ClusterName=tessera\nSlurmctldHost=" + node_name + "\nSlurmUser=" +
                             getpwuid(getuid())->pw_name + "\nSlurmctldPort=" + std::to_string(free_port()) +
                             "\nSlurmdPort=" + std::to_string(free_port()) + "\nAuthType=auth/munge\nAuthInfo=socket=" +
                             dir + "/munge/munge.sock\nCredType=cred/munge\nStateSaveLocation=" + dir +
                             "\nSlurmdSpoolDir=" + dir + "/spool\nSlurmctldPidFile=" + dir +
                             "/slurmctld.pid\nSlurmdPidFile=" + dir +
                             "/slurmd.pid\nProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                             "JobAcctGatherType=jobacct_gather/none\nSelectType=select/cons_tres\n"
                             "SelectTypeParameters=CR_CPU\nMpiDefault=none\nReturnToService=2\n"
                             "AccountingStorageType=accounting_storage/none\nJobCompType=jobcomp/none\n"
                             "PlugStackConfig=/dev/null\nNodeName=" +
                             node_name + " CPUs=2 State=UNKNOWN\nPartitionName=farm Nodes=" + node_name +
                             " Default=YES MaxTime=INFINITE State=UP\n");
        // sinfo and the farm script's Slurm commands inherit this and so talk to this cluster. It
        // must be set before the wait below, which calls sinfo.
        setenv("SLURM_CONF", conf.c_str(), 1);
        // Waits up to 5 s, 100 times 50 ms, for the socket. Its appearance is the sign that munged
        // takes requests.
        for (int i = 0; i < 100 && !std::filesystem::exists(dir + "/munge/munge.sock"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        controller = start_process({"/usr/sbin/slurmctld", "-D", "-i", "-f", conf});
        node = start_process({"/usr/sbin/slurmd", "-D", "-f", conf});
        // Asks up to 150 times, 200 ms apart, until the node is idle; a job sent earlier would
        // wait for it. As with the ssh server, running out of tries is left for the test to find.
        for (int i = 0; i < 150 && !contains(run({"/usr/bin/sinfo", "-h", "-o", "%T"}).out, "idle"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Stops the daemons in the reverse of the order they were started, so that each one still has
    // those it depends on while it shuts down.
    ~slurm_cluster()
    {
        finish_process(node);
        finish_process(controller);
        finish_process(munged);
        unsetenv("SLURM_CONF");
    }
};

TEST(render, the_farm_as_a_slurm_array_job_joins_the_full_render_and_a_refused_job_writes_nothing)
{
    slurm_cluster cluster;
    ASSERT_TRUE(contains(run({"/usr/bin/sinfo", "-h", "-o", "%T"}).out, "idle"))
        << slurp(cluster.controller.dir + "/err") << slurp(cluster.node.dir + "/err");
    const std::string dir = tiny_production(), where = temp_dir();
    ASSERT_EQ(render(dir, where + "/full.mkv", {"--codec", "ffv1", "--quiet"}).status, 0);
    run_result r = run({"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "-n", "3", "--slurm", "-e",
                        TESSERA_BINARY, "--codec", "ffv1", where + "/farm.mkv", dir},
                       ".", 300);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "(pieces) and")) << r.out;
    EXPECT_TRUE(decoded_frames(where + "/farm.mkv") == decoded_frames(where + "/full.mkv"));
    EXPECT_TRUE(decoded_sound(where + "/farm.mkv") == decoded_sound(where + "/full.mkv"));

    // An engine that counts the frames here but cannot render on the node.
    const std::string failing = where + "/failing-engine";
    write_file(failing, std::string("#!/bin/sh\ncase \"$*\" in *100000000:*) exec ") + TESSERA_BINARY +
                            " \"$@\" ;; esac\necho 'this node cannot render' >&2\nexit 3\n");
    // The file is run as a program, so it needs the execute permission that a newly written file
    // lacks.
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    // The options follow --slurm on the script's command line, and message is a part of what
    // stderr must hold. The failing engine has two rows because a row checks one message, so the
    // script runs once for each.
    struct refused_case {
        std::vector<std::string> options;
        std::string message;
    } refused[] = {
        // The cluster refuses the job.
        {{"--sbatch", "--partition=nowhere", "-e", TESSERA_BINARY},
         "render-farm: the cluster refused the pieces: sbatch: error:"},
        // Pieces fail on the node: each is named, with its last words.
        {{"-e", failing}, ".mkv failed on "},
        {{"-e", failing}, "  this node cannot render"},
    };
    for (const refused_case &c : refused) {
        std::vector<std::string> args = {"/bin/bash", TESSERA_SOURCE_DIR "/tools/render-farm.sh", "-n", "2", "--slurm"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--codec", "ffv1", where + "/never.mkv", dir});
        r = run(args, ".", 300);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.out << r.err;
        // A job turned away by the cluster ends with one of these messages and pieces that failed
        // on the node with the other, so either will do here.
        EXPECT_TRUE(contains(r.err, "no video was written") || contains(r.err, "refused")) << r.err;
        EXPECT_FALSE(std::filesystem::exists(where + "/never.mkv"));
        for (const std::string &name : leftovers(where))
            EXPECT_EQ(name.find(".render-farm"), std::string::npos) << name;
    }
}

TEST(render, a_profile_times_every_section_of_every_frame_and_changes_no_picture)
{
    // The tiny production and a blur wide enough to cost what the rest do not.
    const std::string dir = tiny_production("[efxBoxBlur]\nid heavy\nstart 0\nend 10\nlayer 4\nparam 60\n");
    // The plain render is the standard: the profiled one has to give the same frames, so that
    // measuring does not alter the picture.
    const std::string where = temp_dir();
    ASSERT_EQ(render(dir, where + "/plain.mkv", {"--codec", "ffv1", "--quiet"}).status, 0);
    run_result r = render(dir, where + "/profiled.mkv", {"--codec", "ffv1", "--quiet", "--profile", where + "/p.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(decoded_frames(where + "/profiled.mkv") == decoded_frames(where + "/plain.mkv"));

    // A row per frame and section that ran, in the order they ran.
    const std::string csv = slurp(where + "/p.csv");
    ASSERT_EQ(csv.substr(0, csv.find('\n')), "frame,time,id,type,cpu_ms,gpu_ms");
    // cost gathers what each section took over the frames, and frames the sections of each frame
    // in the order of the rows, which is the order checked below.
    std::map<std::string, std::vector<double>> cost;
    std::map<long, std::vector<std::string>> frames;
    for (size_t at = csv.find('\n') + 1, end; at < csv.size(); at = end + 1) {
        end = csv.find('\n', at);
        std::vector<std::string> f;
        // Splitting at each comma is enough here, as no id in this production holds one; an id
        // with a comma would be quoted.
        std::stringstream line(csv.substr(at, end - at));
        for (std::string x; std::getline(line, x, ',');)
            f.push_back(x);
        // Five fields and not six, because getline gives no empty last field: a row that ends in a
        // comma, with no GPU time, comes apart into five.
        ASSERT_GE(f.size(), 5u) << csv.substr(at, end - at);
        frames[std::stol(f[0])].push_back(f[2]);
        // A missing GPU time counts as 0. The larger of the two times is then taken as the
        // section's cost, as the CPU and the GPU work side by side.
        const double cpu = std::stod(f[4]), gpu = f.size() > 5 && !f[5].empty() ? std::stod(f[5]) : 0;
        EXPECT_GE(cpu, 0);
        EXPECT_GE(gpu, 0);
        cost[f[2]].push_back(std::max(cpu, gpu));
    }
    // Every frame: the sections by layer (a section without an id named by
    // its type, script and line); the tone's section from 0.3 to 0.7 s.
    ASSERT_EQ(frames.size(), (size_t)FRAMES);
    EXPECT_EQ(frames.begin()->first, 0);
    for (const auto &[frame, ids] : frames) {
        std::vector<std::string> drawn = {"background@main.kvx:14", "efxFader@main.kvx:19", "efxMotionBlur@main.kvx:25",
                                          "heavy"};
        // Frames 3 to 6 lie at 0.3 to 0.6 s. Frame 7 at 0.7 s is out, as a section's end does not
        // belong to it. The sound section is expected ahead of the drawn ones.
        if (frame >= 3 && frame <= 6)
            drawn.insert(drawn.begin(), "sound@main.kvx:31");
        EXPECT_EQ(ids, drawn) << "frame " << frame;
    }
    // Needed before median is called: cost["heavy"] would otherwise add an empty list, and an
    // empty list has no median.
    ASSERT_TRUE(cost.count("heavy"));
    // Takes its list by value, as nth_element reorders it. For ten values it gives the one at
    // index 5, the upper of the middle two. One slow frame does not move a median much, which
    // keeps the comparison steady on a busy machine.
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    for (const auto &[id, costs] : cost) {
        if (id != "heavy") {
            EXPECT_GT(median(cost["heavy"]), median(costs)) << id;
        }
    }
    EXPECT_TRUE(contains(r.err, "profile: 10 frames")) << r.err;
    const size_t by_median = r.err.find("the costliest by median");
    ASSERT_NE(by_median, std::string::npos) << r.err;
    // The first thing on the line after the heading, past any spaces, must be "heavy": the list
    // starts with the costliest section.
    EXPECT_EQ(r.err.find("heavy", by_median), r.err.find_first_not_of(" ", r.err.find('\n', by_median) + 1)) << r.err;

    // A range: only its frames (the warm-up's are not rows).
    r = render(dir, where + "/range.mkv", {"--codec", "ffv1", "--quiet", "--frames", "4:7", "--profile", where + "/r.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string range = slurp(where + "/r.csv");
    std::set<std::string> seen;
    // Takes the text up to the first comma of each row, the frame number. A set is enough, as a
    // frame has a row for each of its sections.
    for (size_t at = range.find('\n') + 1; at < range.size(); at = range.find('\n', at) + 1)
        seen.insert(range.substr(at, range.find(',', at) - at));
    EXPECT_EQ(seen, (std::set<std::string>{"4", "5", "6"}));
    // A file that cannot be written is refused before anything starts.
    r = run({TESSERA_BINARY, "--batch", "--profile", where + "/no/such/dir/p.csv", dir});
    // Status 2, the one for refused options, shows that the run ended on the option and not on an
    // error while drawing.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "--profile takes a file to write: cannot write")) << r.err;
}

TEST(render, an_interrupted_render_leaves_no_file)
{
    // Long enough to be caught halfway: ten minutes of frames.
    const std::string dir = tiny_production("demo_end 600\nrecord_fps 25\ngl_width 320\ngl_height 240\n"),
                      where = temp_dir();
    // 600 s at 25 frames a second are 15000 frames, far more than are drawn before the signal. The
    // test relies on these settings winning over the earlier ones in the same script.
    const std::string out = where + "/long.mp4";
    child_process child = start_process({TESSERA_BINARY, "--render", out, dir});
    // The encoder has begun its hidden file next to the output.
    bool started = false;
    // Looks every 50 ms for up to 30 s for a name that begins with .long.mp4.video. Stopping the
    // engine before that file exists would prove nothing about cleaning it up.
    for (int i = 0; i < 600 && !started; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const std::string &name : leftovers(where))
            started = started || name.rfind(".long.mp4.video", 0) == 0;
    }
    ASSERT_TRUE(started) << slurp(child.dir + "/err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run_result r = finish_process(child);     // SIGTERM
    // The shell's way of showing death by a signal: 128 + 15 = 143.
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(contains(r.err, "render interrupted")) << r.err;
    // The directory holds nothing but what the render wrote, so it must be empty, hidden files
    // included.
    EXPECT_TRUE(leftovers(where).empty());
}

TEST(render, a_balanced_plan_follows_the_costs_of_a_profile)
{
    // 30 frames; the profile says the first ten cost a second each and the
    // rest a millisecond: the balanced pieces are short where it is heavy.
    const std::string dir = production("sound 0\ngl_width 160\ngl_height 120\nrecord_fps 10\ndemo_end 2.95\n"
                                       "[background]\nid bg\nstart 0\nend 10\nlayer 1\nsTexture data/fonts/font.tga\n"
                                       LOADING_SECTION);
    const std::string where = temp_dir();
    // An id with a comma and a quote, written as the profile writes it.
    std::string csv = "frame,time,id,type,cpu_ms,gpu_ms\r\n";
    // The first ten rows cost 1000 ms, the larger of 400 and 1000, and the others 1 ms with the
    // GPU time left blank. The id is not the production's bg, so the plan has to go by the costs
    // of the frames and not by matching sections.
    for (int f = 0; f < 30; f++)
        csv += std::to_string(f) + "," + std::to_string(f / 10.0) + ",\"b,\"\"g\"\"\",background," +
               (f < 10 ? "400,1000" : "1,") + "\r\n";
    write_file(where + "/p.csv", csv);
    // Runs --plan 3 and reads the ranges back as pairs, the second number being the frame after
    // the last. sscanf has to fill both numbers for a line to count, so the lines that give
    // reasons are passed over.
    auto pieces = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {TESSERA_BINARY, "--plan", "3"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir);
        const run_result r = run(args, ".", 120);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<int, int>> ranges;
        std::istringstream lines(r.out);
        std::string line;
        int a, b;
        while (std::getline(lines, line))
            if (std::sscanf(line.c_str(), "piece %*d of %*d: frames %d:%d", &a, &b) == 2)
                ranges.emplace_back(a, b);
        return ranges;
    };
    EXPECT_EQ(pieces({}), (std::vector<std::pair<int, int>>{{0, 10}, {10, 20}, {20, 30}}));
    const auto balanced = pieces({"--balance", "--profile-from", where + "/p.csv"});
    ASSERT_EQ(balanced.size(), 3u);
    // The pieces still have to span the whole production, from frame 0 to 30, however they are
    // cut.
    EXPECT_EQ(balanced.front().first, 0);
    EXPECT_EQ(balanced.back().second, 30);
    // The costs add up to about 10.02 s, so an even third is 3.34 s: the first two pieces should
    // end near frames 3 and 7 and the last take some 23 frames. The limits 5, 8 and 22 leave room
    // for rounding at the cuts.
    EXPECT_LE(balanced[0].second, 5);
    EXPECT_LE(balanced[1].second, 8);
    EXPECT_GE(balanced[2].second - balanced[2].first, 22);
}

TEST(render, bad_options_are_refused_before_any_frame)
{
    const std::string dir = tiny_production(), where = temp_dir(), elsewhere = temp_dir();
    // The broken profile lies in a directory of its own, because where has to stay empty for the
    // check after each run.
    const std::string out = where + "/out.mp4", bad_profile = elsewhere + "/bad.csv";
    write_file(bad_profile, "frame,time,id,type,cpu_ms,gpu_ms\n0,0,bg,background,1.5,\n1,0.1\n");
    // The arguments to put before the production's directory and a part of the message expected.
    // Some rows give just the start of a message, enough to show which option was refused.
    struct row {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"--render", out, "--fps", "0"}, "--fps '0': a frame rate from 1 to 1000 is needed"},
        {{"--render", out, "--fps", "fast"}, "--fps 'fast'"},
        {{"--render", out, "--fps", "nan"}, "--fps 'nan'"},
        {{"--render", out, "--plan", "2x"}, "--plan '2x': a number of pieces from 1 to 1000000 is needed"},
        {{"--render", out, "--size", "0x10"}, "--size '0x10': WIDTHxHEIGHT from 16x16 to 16384x16384 is needed"},
        {{"--render", out, "--size", "20000x100"}, "--size '20000x100'"},
        {{"--render", out, "--size", "161x120"}, "--size 161x120: h264 needs an even width and height"},
        {{"--render", out, "--frames", "5:3"}, "--frames '5:3': A:B with 0 <= A < B is needed"},
        {{"--render", out, "--frames", "8:11"}, "--frames 8:11 lies outside the production's frames 0:10"},
        {{"--render", out, "--codec", "vp9"}, "--codec 'vp9': h264 or ffv1 (lossless) is needed"},
        {{"--render", out, "--quality", "60"}, "--quality '60'"},
        {{"--render", out, "--preset", "warp"}, "--preset 'warp': one of ultrafast"},
        {{"--render", out, "--audio", "loud"}, "--audio 'loud': none or on is needed"},
        {{"--render", where + "/out.mp4", "--codec", "ffv1"}, "--codec ffv1 writes .mkv files"},
        {{"--render", where + "/out.avi"}, "--codec h264 writes .mp4, .mkv or .mov files"},
        {{"--render", "/nonexistent/dir/out.mp4"}, "cannot write '/nonexistent/dir/out.mp4'"},
        {{"--render", where}, "it is a directory"},
        {{"--fps", "30"}, "go with --render"},
        {{"--render", where + "/x.wav", "--audio-only", "--audio", "none"}, "leave nothing to render"},
        {{"--plan", "0"}, "--plan '0': a number of pieces from 1 to 1000000 is needed"},
        {{"--plan", "2", "--render", out}, "--plan prints a plan and renders nothing; leave out --render"},
        {{"--balance"}, "--balance goes with --plan"},
        {{"--plan", "2", "--profile-from", bad_profile}, "--profile-from goes with --balance"},
        {{"--render", out, "--profile-from", bad_profile}, "--profile-from goes with --plan and --balance"},
        {{"--plan", "2", "--balance", "--profile-from", elsewhere + "/none.csv"}, "none.csv': cannot be read"},
        {{"--plan", "2", "--balance", "--profile-from", bad_profile}, "bad.csv:3: a row needs 6 fields, not 2"},
    };
    for (const row &r : rows) {
        std::string line;
        for (const std::string &a : r.args)
            line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {TESSERA_BINARY};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.push_back(dir);
        run_result result = run(args);
        // Status 2 is the one for options refused, apart from 1 for an error in the production.
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_TRUE(contains(result.err, r.message)) << result.err;
        // Checked after every row, so a file left by one refused run is reported with the options
        // that caused it.
        EXPECT_TRUE(leftovers(where).empty());
    }

    // With nothing after --render there is no production either, and the missing output file is
    // what has to be reported.
    run_result alone = run({TESSERA_BINARY, "--render"});
    EXPECT_EQ(alone.status, 2);
    EXPECT_TRUE(contains(alone.err, "--render needs an output file")) << alone.err;

    // Without the encoder: a clear message, nothing written.
    setenv("TESSERA_FFMPEG", "/nonexistent/ffmpeg", 1);
    run_result result = run({TESSERA_BINARY, "--render", out, dir});
    // Unset before the checks, so that the setting does not reach later tests whatever their
    // outcome.
    unsetenv("TESSERA_FFMPEG");
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(contains(result.err, "ffmpeg is needed to render a video")) << result.err;
    EXPECT_TRUE(leftovers(where).empty());
}
