// Graphics-core logic that needs no window: the viewport arithmetic, texture
// resampling and memory, the TGA encoder and the play-state names.
#include "gfx/capture.h"
#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "kernel_fixture.h"
#include "picture.h"

namespace {

class gfx_test : public kernel_test {};

TEST_F(gfx_test, viewport_for_each_mode)
{
    struct row {
        int width, height, panoramic, lowquality;
        float aspect;
        screen_viewport_t want;
    } rows[] = {
        {640, 480, 1, 0, 16.0f / 9, {0, 60, 640, 360, 0, 0.625f, 0.703125f}},
        {640, 480, 0, 0, 4.0f / 3, {0, 0, 640, 480, 0, 0.625f, 0.9375f}},
        {800, 600, 1, 0, 16.0f / 9, {0, 75, 800, 450, 0, 0.78125f, 0.87890625f}},
        {1280, 720, 1, 1, 16.0f / 9, {0, 0, 1024, 512, 720, 1, 1}},
        {1280, 1024, 0, 1, 4.0f / 3, {0, 0, 1024, 512, 960, 1, 1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.width);
        demo_state.gl_width = r.width;
        demo_state.gl_height = r.height;
        demo_state.gl_panoramic = r.panoramic;
        demo_state.gl_lowquality = r.lowquality;
        screen_aspect = r.aspect;
        viewport_update();
        const screen_viewport_t &v = screen_viewport;
        EXPECT_EQ(v.x, r.want.x);
        EXPECT_EQ(v.y, r.want.y);
        EXPECT_EQ(v.width, r.want.width);
        EXPECT_EQ(v.height, r.want.height);
        if (r.lowquality) {
            EXPECT_EQ(v.band_height, r.want.band_height);
        }
        EXPECT_FLOAT_EQ(v.copy_u, r.want.copy_u);
        EXPECT_FLOAT_EQ(v.copy_v, r.want.copy_v);
    }
    screen_aspect = 16.0f / 9;
}

TEST_F(gfx_test, slots_are_shared_while_loading_and_freed_by_their_last_user)
{
    const std::string dir = temp_dir();
    picture_write(dir + "/a.tga", 4, 4, [](int, int) { return rgb{1, 2, 3}; });
    const std::string path = dir + "/a.tga", other_case = dir + "/A.TGA";
    const int before = tex_slots_used();

    demo_state.play_state = PLAY_LOADING;
    const int first = tex_load(path.c_str(), 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(tex_load(other_case.c_str(), 1), first);
    EXPECT_EQ(tex_get(first)->refs, 2);
    EXPECT_EQ(tex_slots_used(), before + 1);

    tex_release(first);
    ASSERT_NE(tex_get(first), nullptr);   // one user is left
    tex_release(first);
    EXPECT_EQ(tex_get(first), nullptr);
    EXPECT_EQ(tex_slots_used(), before);

    // After loading every load takes a slot of its own; a freed slot is
    // handed out again.
    demo_state.play_state = PLAY_PLAYING;
    const int again = tex_load(path.c_str(), 1);
    EXPECT_EQ(again, first);
    const int own = tex_load(path.c_str(), 1);
    EXPECT_NE(own, again);
    tex_release(own);
    {
        texture_ref held(again);
    }
    EXPECT_EQ(tex_slots_used(), before);
    tex_release(-1);   // ignored, like a free slot
    tex_release(again);
    EXPECT_EQ(tex_slots_used(), before);
    demo_state.play_state = PLAY_LOADING;
}

TEST_F(gfx_test, pictures_of_absurd_size_are_refused)
{
    // A BMP header that declares 1 x -2147483648 pixels of 24 bits.
    const std::string dir = temp_dir();
    unsigned char bmp[58] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            bmp[at + i] = (unsigned char)(v >> (8 * i));
    };
    put32(2, sizeof bmp);
    put32(10, 54);
    put32(14, 40);
    put32(18, 1);
    put32(22, 0x80000000u);
    bmp[26] = 1;
    bmp[28] = 24;
    write_file(dir + "/huge.bmp", std::string(reinterpret_cast<char *>(bmp), sizeof bmp));
    const int before = tex_slots_used();
    captured out = capture([&] { EXPECT_EQ(tex_load((dir + "/huge.bmp").c_str(), 0), -1); });
    ASSERT_EQ(error_lines(out.err).size(), 1u);
    EXPECT_NE(error_lines(out.err)[0].find("huge.bmp"), std::string::npos) << out.err;
    EXPECT_EQ(tex_slots_used(), before);
}

TEST(texture_math, size_limit_resample_and_memory)
{
    EXPECT_EQ(tex_size_limit(0), 128);
    EXPECT_EQ(tex_size_limit(3), 1024);
    EXPECT_EQ(tex_size_limit(5), 4096);
    EXPECT_EQ(tex_size_limit(9), 4096);    // out of range settings are clamped
    EXPECT_EQ(tex_size_limit(-2), 128);

    // 4 x 2 one-byte texels down to 2 x 1: columns 1 and 3 of row 0.
    const unsigned char src[8] = {10, 11, 12, 13, 20, 21, 22, 23};
    unsigned char dst[2] = {};
    tex_resample(src, 4, 2, dst, 2, 1, 1);
    EXPECT_EQ(dst[0], 11);
    EXPECT_EQ(dst[1], 13);
    // 3 x 1 RGB to 2 x 1: step 1.5 texels, positions 0.75 and 2.25.
    const unsigned char rgb[9] = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    unsigned char out[6] = {};
    tex_resample(rgb, 3, 1, out, 2, 1, 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 3);

    EXPECT_EQ(tex_mem_size(4, 4, 3, true), 60);
    EXPECT_EQ(tex_mem_size(1, 1, 3, true), 0);
    EXPECT_EQ(tex_mem_size(4, 1, 4, true), 16 + 8);
    EXPECT_EQ(tex_mem_size(256, 256, 3, false), 196608);
}

TEST(tga, header_and_uncompressed_rows)
{
    const unsigned char px[6] = {1, 2, 3, 4, 5, 6};   // RGB, bottom row first
    std::string f;
    tga_encode(f, px, 2, 1, 0);
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0};
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f.substr(0, 18), std::string((const char *)header, 18));
    EXPECT_EQ(f.substr(18), std::string("\x03\x02\x01\x06\x05\x04", 6));
    EXPECT_EQ(px[0], 1);   // the caller's pixels are left alone
}

TEST(tga, run_length_packets)
{
    auto encode = [](const std::vector<int> &colours) {
        std::vector<unsigned char> px;
        for (int c : colours)
            px.insert(px.end(), {(unsigned char)c, 0, 0});
        std::string f;
        tga_encode(f, px.data(), (int)colours.size(), 1, 1);
        EXPECT_EQ(f[2], 10);
        std::vector<int> out;
        for (size_t i = 18; i < f.size(); i++)
            out.push_back((unsigned char)f[i]);
        return out;
    };
    // A B B C: raw [A], a run of two B, raw [C] (pixels written B, G, R).
    EXPECT_EQ(encode({1, 2, 2, 3}), (std::vector<int>{0, 0, 0, 1, 0x81, 0, 0, 2, 0, 0, 0, 3}));
    // A raw packet stops before a pair that starts a run.
    EXPECT_EQ(encode({1, 2, 3, 3}), (std::vector<int>{1, 0, 0, 1, 0, 0, 2, 0x81, 0, 0, 3}));
    // 300 equal pixels: runs of 127, 127 and 46.
    std::vector<int> long_run = encode(std::vector<int>(300, 7));
    EXPECT_EQ(long_run, (std::vector<int>{0xFE, 0, 0, 7, 0xFE, 0, 0, 7, 0x80 | 45, 0, 0, 7}));
    // 130 different pixels: raw packets of 127 and 3.
    std::vector<int> ramp;
    for (int i = 0; i < 130; i++)
        ramp.push_back(i);
    std::vector<int> raw = encode(ramp);
    ASSERT_EQ(raw.size(), 1 + 127 * 3 + 1 + 3 * 3u);
    EXPECT_EQ(raw[0], 126);
    EXPECT_EQ(raw[1 + 127 * 3], 2);
}

TEST(overlay, play_state_names)
{
    struct row {
        int state;
        const char *name;
    } rows[] = {{0, "play"}, {2, "play"}, {4, "paused"}, {8, "play - RW"},
                {12, "paused - RW"}, {16, "play - FF"}, {20, "paused - FF"}};
    for (const row &r : rows)
        EXPECT_STREQ(play_state_name(r.state), r.name) << r.state;
}

} // namespace
