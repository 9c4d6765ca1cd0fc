// Graphics-core logic that needs no window: the viewport arithmetic, texture
// resampling and memory, the TGA encoder and the play-state names.
#include "gfx/capture.h"
#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "kernel_fixture.h"
#include "picture.h"
#include "png_writer.h"

#include <GL/gl.h>

#include <array>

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

// Texel i of a decoded slot as red, green, blue and alpha (255 without alpha).
std::array<int, 4> texel(const texture *t, size_t i)
{
    const unsigned char *p = t->pixels + i * (size_t)t->bpp;
    const bool red_first = t->format == GL_RGB || t->format == GL_RGBA;
    return {red_first ? p[0] : p[2], p[1], red_first ? p[2] : p[0], t->bpp == 4 ? p[3] : 255};
}

png_image png_depth(png_image image, int depth)
{
    image.depth = depth;
    return image;
}

TEST_F(gfx_test, png_pictures_of_every_colour_type_decode_with_their_alpha)
{
    // 2 x 1 pictures: the first texel, then the second.
    struct row {
        const char *what;
        png_image image;
        int bpp;
        std::array<int, 4> first, second;
    } rows[] = {
        {"grey", png_of(2, 1, PNG_GREY, "\x10\xf0"), 3, {16, 16, 16, 255}, {240, 240, 240, 255}},
        {"grey and alpha", png_of(2, 1, PNG_GREY_ALPHA, std::string("\x10\x00\xf0\x80", 4)), 4, {16, 16, 16, 0},
         {240, 240, 240, 128}},
        {"palette", png_of(2, 1, PNG_PALETTE, std::string("\x01\x00", 2), std::string("\x01\x02\x03\xc8\x64\x32", 6)), 3,
         {200, 100, 50, 255}, {1, 2, 3, 255}},
        {"palette with one transparent entry",
         png_of(2, 1, PNG_PALETTE, std::string("\x01\x00", 2), std::string("\x01\x02\x03\xc8\x64\x32", 6),
          std::string("\x00", 1)),
         4, {200, 100, 50, 255}, {1, 2, 3, 0}},
        {"palette with translucent entries",
         png_of(2, 1, PNG_PALETTE, std::string("\x01\x00", 2), std::string("\x01\x02\x03\xc8\x64\x32", 6), "\x40\xc0"), 4,
         {200, 100, 50, 192}, {1, 2, 3, 64}},
        {"RGB", png_of(2, 1, PNG_RGB, "\x0a\x14\x1e\xfa\xc8\x96"), 3, {10, 20, 30, 255}, {250, 200, 150, 255}},
        {"RGB with a transparent colour",
         png_of(2, 1, PNG_RGB, "\x0a\x14\x1e\xfa\xc8\x96", "", std::string("\x00\xfa\x00\xc8\x00\x96", 6)), 4,
         {10, 20, 30, 255}, {250, 200, 150, 0}},
        // A transparent grey at 1, 2, 4, 8 and 16 bits: the grey in every
        // channel, the transparent one clear.
        {"grey with a transparent grey, 1 bit", png_depth(png_of(2, 1, PNG_GREY, "\x40", "", std::string("\x00\x01", 2)), 1),
         4, {0, 0, 0, 255}, {255, 255, 255, 0}},
        {"grey with a transparent grey, 2 bits", png_depth(png_of(2, 1, PNG_GREY, "\xb0", "", std::string("\x00\x03", 2)), 2),
         4, {170, 170, 170, 255}, {255, 255, 255, 0}},
        {"grey with a transparent grey, 4 bits", png_depth(png_of(2, 1, PNG_GREY, "\xf7", "", std::string("\x00\x0f", 2)), 4),
         4, {255, 255, 255, 0}, {119, 119, 119, 255}},
        {"grey with a transparent grey, 8 bits", png_of(2, 1, PNG_GREY, "\x10\xf0", "", std::string("\x00\xf0", 2)), 4,
         {16, 16, 16, 255}, {240, 240, 240, 0}},
        {"grey with a transparent grey, 16 bits",
         png_depth(png_of(2, 1, PNG_GREY, std::string("\x12\x34\xab\xcd", 4), "", std::string("\x12\x34", 2)), 16), 4,
         {18, 18, 18, 0}, {171, 171, 171, 255}},
        {"RGBA", png_of(2, 1, PNG_RGBA, "\x0a\x14\x1e\x05\xfa\xc8\x96\xff"), 4, {10, 20, 30, 5}, {250, 200, 150, 255}},
    };
    const std::string dir = temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(dir + "/p.png", png_encode(r.image));
        captured out;
        int slot = -1;
        out = capture([&] { slot = tex_load((dir + "/p.png").c_str(), 0); });
        ASSERT_GE(slot, 0) << out.err;
        const texture *t = tex_get(slot);
        EXPECT_EQ(t->width, 2);
        EXPECT_EQ(t->height, 1);
        EXPECT_EQ(t->bpp, r.bpp);
        EXPECT_EQ(texel(t, 0), r.first);
        EXPECT_EQ(texel(t, 1), r.second);
        tex_release(slot);
    }
}

TEST_F(gfx_test, bad_png_files_are_refused_with_one_message)
{
    const std::string dir = temp_dir();
    const std::string good = png_encode(png_of(4, 4, PNG_RGB, std::string(48, '\x7f')));
    struct row {
        const char *name;
        std::string bytes;
        const char *message;   // the start of the one error line
    } rows[] = {
        {"cut.png", good.substr(0, good.size() - 20), "Error loading '"},
        {"header.png", good.substr(0, 20), "Error loading '"},
        {"lying.png", png_encode(png_of(64, 64, PNG_RGB, std::string(48, '\x7f'))), "Error loading '"},
        {"absurd.png", png_encode(png_of(100000, 100000, PNG_RGB, "")), "Unsupported size 100000x100000 in '"},
        {"empty.png", png_encode(png_of(0, 4, PNG_RGB, "")), "Unsupported size 0x4 in '"},
        {"not.png", "GIF89a not a png at all", "Error loading '"},
        {"png.tga", good, "Error loading '"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        write_file(dir + "/" + r.name, r.bytes);
        const int before = tex_slots_used();
        const std::string path = dir + "/" + r.name;
        captured out = capture([&] { EXPECT_EQ(tex_load(path.c_str(), 0), -1); });
        const std::vector<std::string> errors = error_lines(out.err);
        ASSERT_EQ(errors.size(), 1u) << out.err;
        EXPECT_EQ(errors[0].rfind(r.message, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
        EXPECT_EQ(tex_slots_used(), before);
    }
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
