// Graphics-core logic that needs no window: the viewport arithmetic, texture
// resampling and memory, the TGA encoder and the play-state names.
#include "gfx/capture.h"
#include "gfx/draw2d.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "kernel_fixture.h"
#include "picture.h"
#include "png_writer.h"
#include "process.h"
#include "gfx/png_read.h"

#include <SDL_image.h>
#include <jpeglib.h>

#include <GL/gl.h>

#include <array>
#include <cstring>
#include <random>

namespace {

// Feeds small pictures built in memory to the texture loader and encoder and compares texels, slot
// counts and error text with values worked out by hand. The loader tests write their bytes to a
// temporary directory, call tex_load on the path and read the slot back through tex_get. The PNG
// reader is also held against SDL_image, which serves as the reference. Play state, screen size
// and aspect are globals, so the tests that change them set what they need first, and two of them
// put a value back at the end.
class gfx_test : public kernel_test {};

// Each row sets the globals that viewport_update reads, runs it and compares the resulting
// screen_viewport.
TEST_F(gfx_test, viewport_for_each_mode)
{
    // At 640 x 480 with aspect 16:9 the height is 640 / (16/9) = 360, centred at y = (480 - 360) /
    // 2 = 60. The copy factors are the size over 1024 x 512: 640 / 1024 = 0.625 and 360 / 512 =
    // 0.703125. In low quality the viewport is the full 1024 x 512, so both factors are 1, and the
    // band height is the screen width over the aspect: 1280 / (4/3) = 960.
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
        // The band height is compared only in low quality; the 0 in the other rows is never
        // checked.
        if (r.lowquality) {
            EXPECT_EQ(v.band_height, r.want.band_height);
        }
        EXPECT_FLOAT_EQ(v.copy_u, r.want.copy_u);
        EXPECT_FLOAT_EQ(v.copy_v, r.want.copy_v);
    }
    // The last row leaves the global at 4:3.
    screen_aspect = 16.0f / 9;
}

// Follows one picture through loading and playing, with the used-slot count as the measure of what
// is still held.
TEST_F(gfx_test, slots_are_shared_while_loading_and_freed_by_their_last_user)
{
    const std::string dir = temp_dir();
    picture_write(dir + "/a.tga", 4, 4, [](int, int) { return rgb{1, 2, 3}; });
    // Only the lower-case file is written. The second spelling has to match the slot that is
    // already loaded, whatever the file system makes of case.
    const std::string path = dir + "/a.tga", other_case = dir + "/A.TGA";
    const int before = tex_slots_used();

    // Sharing depends on the play state, so it is set explicitly before the first load.
    demo_state.play_state = PLAY_LOADING;
    const int first = tex_load(path.c_str(), 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(tex_load(other_case.c_str(), 1), first);
    // Two loads hold the slot, so two releases are needed before it is freed.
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
    // The slot freed above is the one handed out, which shows that released slots are reused.
    EXPECT_EQ(again, first);
    const int own = tex_load(path.c_str(), 1);
    EXPECT_NE(own, again);
    tex_release(own);
    {
        // The reference takes over the count held by this slot and releases it at the end of the
        // scope, which brings the total back to the starting value.
        texture_ref held(again);
    }
    EXPECT_EQ(tex_slots_used(), before);
    tex_release(-1);   // ignored, like a free slot
    // The slot is already free here, so a second release must not lower the count again.
    tex_release(again);
    EXPECT_EQ(tex_slots_used(), before);
    demo_state.play_state = PLAY_LOADING;
}

TEST_F(gfx_test, pictures_of_absurd_size_are_refused)
{
    // A BMP header that declares 1 x -2147483648 pixels of 24 bits.
    const std::string dir = temp_dir();
    // 54 bytes of headers and one 3-byte pixel padded to 4 make 58 bytes.
    unsigned char bmp[58] = {'B', 'M'};
    // BMP fields are little-endian, so the low byte goes first whatever the host's byte order.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            bmp[at + i] = (unsigned char)(v >> (8 * i));
    };
    put32(2, sizeof bmp);
    put32(10, 54);
    put32(14, 40);
    put32(18, 1);
    // A negative height means rows stored top first, but this value has no positive counterpart in
    // 32 signed bits, so negating it would overflow.
    put32(22, 0x80000000u);
    bmp[26] = 1;
    bmp[28] = 24;
    write_file(dir + "/huge.bmp", std::string(reinterpret_cast<char *>(bmp), sizeof bmp));
    const int before = tex_slots_used();
    // The load runs inside the capture so that its error line can be counted afterwards.
    captured out = capture([&] { EXPECT_EQ(tex_load((dir + "/huge.bmp").c_str(), 0), -1); });
    ASSERT_EQ(error_lines(out.err).size(), 1u);
    EXPECT_NE(error_lines(out.err)[0].find("huge.bmp"), std::string::npos) << out.err;
    EXPECT_EQ(tex_slots_used(), before);
}

// Texel i of a decoded slot as red, green, blue and alpha (255 without alpha).
std::array<int, 4> texel(const texture *t, size_t i)
{
    const unsigned char *p = t->pixels + i * (size_t)t->bpp;
    // Formats other than these two are taken as blue first, so the outer channels are swapped to
    // give red, green, blue in either case.
    const bool red_first = t->format == GL_RGB || t->format == GL_RGBA;
    return {red_first ? p[0] : p[2], p[1], red_first ? p[2] : p[0], t->bpp == 4 ? p[3] : 255};
}

// Changes only the declared depth; the caller must already have packed the samples for it.
png_image png_depth(png_image image, int depth)
{
    image.depth = depth;
    return image;
}

// Writes each picture under the same name, loads it, and checks both texels and the bytes per
// texel.
TEST_F(gfx_test, png_pictures_of_every_colour_type_decode_with_their_alpha)
{
    // 2 x 1 pictures: the first texel, then the second.
    struct row {
        const char *what;
        // Strings that hold zero bytes are given an explicit length, since a plain literal would
        // end at the first zero.
        png_image image;
        // Transparency of any kind raises this from 3 to 4, even when a single palette entry is
        // clear.
        int bpp;
        // Small greys are spread over 0 to 255: at 2 bits, 0xb0 holds 2 and 3, which become 170
        // and 255; at 4 bits, 0xf7 holds 15 and 7, which become 255 and 119. A 16-bit grey keeps
        // its high byte, so 0x1234 becomes 18. Palette indices 1 and 0 pick the second entry
        // first, and an entry without an alpha value of its own is opaque.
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
        // The slot number is used right after this, so a failed load has to stop the test.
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

// Every row must give -1, exactly one error line that names the file, and no slot left in use.
TEST_F(gfx_test, bad_png_and_tga_files_are_refused_with_one_message)
{
    const std::string dir = temp_dir();
    // 4 x 4 pixels of 3 bytes need 48 bytes. The same 48 bytes under a header of 64 x 64 make the
    // file whose size does not match its data.
    const std::string good = png_encode(png_of(4, 4, PNG_RGB, std::string(48, '\x7f')));
    struct row {
        const char *name;
        // Cutting 20 bytes removes the 12-byte IEND chunk, the IDAT checksum and the last 4 bytes
        // of data. In the TGA, bytes 12 to 15 hold the size low byte first: 07 2e is 0x2e07 =
        // 11783 and 0a c3 is 0xc30a = 49930.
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
        // A TGA header of 11783 x 49930 texels, refused before a surface is made.
        {"huge.tga", std::string("\0\0\x02\xff\xff\xff\xff\xff\xff\xff\xff\0\x07\x2e\x0a\xc3\x20\x02\x0a\0", 20),
         "Unsupported size 11783x49930 in '"},
        // 30000 x 30000 RGBA: each side fits a GL, the bytes do not fit the decoder's count.
        {"wide.png", png_encode(png_of(30000, 30000, PNG_RGBA, "")), "Unsupported size 30000x30000 in '"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        write_file(dir + "/" + r.name, r.bytes);
        const int before = tex_slots_used();
        const std::string path = dir + "/" + r.name;
        captured out = capture([&] { EXPECT_EQ(tex_load(path.c_str(), 0), -1); });
        const std::vector<std::string> errors = error_lines(out.err);
        ASSERT_EQ(errors.size(), 1u) << out.err;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(errors[0].rfind(r.message, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
        EXPECT_EQ(tex_slots_used(), before);
    }
}

// Both readers' surfaces, byte for byte: size, format, palette, colour key
// and every row's pixels.
void expect_same_surface(SDL_Surface *ours, SDL_Surface *theirs)
{
    // A failed ASSERT leaves only this helper, so the caller still goes on to free both surfaces.
    ASSERT_NE(ours, nullptr) << SDL_GetError();
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(ours->w, theirs->w);
    EXPECT_EQ(ours->h, theirs->h);
    const SDL_PixelFormat &a = *ours->format, &b = *theirs->format;
    ASSERT_EQ(a.BitsPerPixel, b.BitsPerPixel);
    const std::array<Uint32, 4> masks = {a.Rmask, a.Gmask, a.Bmask, a.Amask}, want = {b.Rmask, b.Gmask, b.Bmask, b.Amask};
    EXPECT_EQ(masks, want);
    // The key value is compared only where the flag is set, because it means nothing without it.
    EXPECT_EQ(ours->flags & SDL_SRCCOLORKEY, theirs->flags & SDL_SRCCOLORKEY);
    if (theirs->flags & SDL_SRCCOLORKEY) {
        EXPECT_EQ(a.colorkey, b.colorkey);
    }
    ASSERT_EQ(a.palette != nullptr, b.palette != nullptr);
    if (b.palette) {
        ASSERT_EQ(a.palette->ncolors, b.palette->ncolors);
        for (int i = 0; i < b.palette->ncolors; i++) {
            const SDL_Color &x = a.palette->colors[i], &y = b.palette->colors[i];
            EXPECT_TRUE(x.r == y.r && x.g == y.g && x.b == y.b) << "entry " << i;
        }
    }
    // Each surface is stepped by its own pitch and only the pixels of a row are compared, so
    // padding at the row ends may differ.
    for (int y = 0; y < theirs->h; y++)
        ASSERT_EQ(0, std::memcmp(static_cast<char *>(ours->pixels) + (size_t)y * ours->pitch,
                                 static_cast<char *>(theirs->pixels) + (size_t)y * theirs->pitch,
                                 (size_t)theirs->w * b.BytesPerPixel))
            << "row " << y;
}

TEST(png_reader, every_colour_type_and_depth_reads_as_sdl_image_reads_it)
{
    // Odd sizes, random samples (palette indices past the palette too),
    // with and without each kind of transparency.
    std::mt19937 random(7);
    auto bytes = [&](size_t n) {
        std::string out(n, '\0');
        for (char &c : out)
            c = (char)(random() & 0xff);
        return out;
    };
    struct kind {
        png_colour colour;
        int samples;
        std::vector<int> depths;
    } kinds[] = {{PNG_GREY, 1, {1, 2, 4, 8, 16}}, {PNG_RGB, 3, {8, 16}}, {PNG_PALETTE, 1, {1, 2, 4, 8}},
                 {PNG_GREY_ALPHA, 2, {8, 16}},    {PNG_RGBA, 4, {8, 16}}};
    int tried = 0;
    for (const kind &k : kinds)
        for (int depth : k.depths)
            for (int transparency = 0; transparency < 3; transparency++) {
                const bool alpha = k.colour == PNG_GREY_ALPHA || k.colour == PNG_RGBA;
                // Colour types with an alpha channel take no separate transparency, and the
                // translucent variant exists only for palettes.
                if (transparency > 0 && (alpha || (transparency == 2 && k.colour != PNG_PALETTE)))
                    continue;
                png_image image;
                image.width = 7;
                image.height = 5;
                image.colour = k.colour;
                image.depth = depth;
                // Each row is rounded up to whole bytes: 7 grey pixels at 2 bits are 14 bits, so 2
                // bytes, and 7 RGB pixels at 16 bits are 42 bytes.
                image.pixels = bytes((size_t)image.height * ((7 * k.samples * depth + 7) / 8));
                // Gives 2, 3, 15 and 199 entries at 1, 2, 4 and 8 bits. From 2 bits up this is
                // fewer than an index can reach, so some random indices may fall past the palette.
                // The minimum of 2 leaves an entry for each of the two alpha values below.
                const int entries = k.colour == PNG_PALETTE ? std::max(std::min(1 << depth, 200) - 1, 2) : 0;
                image.palette = bytes((size_t)entries * 3);
                if (k.colour == PNG_PALETTE && transparency == 1)
                    image.alpha = std::string("\xff\x00", 2);   // one transparent entry
                else if (k.colour == PNG_PALETTE && transparency == 2)
                    image.alpha = std::string("\x00\x80", 2);       // translucent entries
                else if (transparency == 1)   // the first pixel's colour, as 16-bit samples
                    for (int c = 0; c < k.samples; c++) {
                        const unsigned char *p = reinterpret_cast<const unsigned char *>(image.pixels.data());
                        // Below 8 bits the only colour type here is grey, so the first pixel is
                        // the top bits of the first byte: 0xf7 at 4 bits gives 15.
                        const int v = depth == 16 ? p[2 * c] << 8 | p[2 * c + 1]
                                                  : depth == 8 ? p[c] : p[0] >> (8 - depth) & ((1 << depth) - 1);
                        // Each sample is stored as two bytes, high byte first, even when the depth
                        // is below 16.
                        image.alpha += std::string(1, (char)(v >> 8)) + std::string(1, (char)(v & 0xff));
                    }
                SCOPED_TRACE(std::to_string(k.colour) + " at " + std::to_string(depth) + " bits, transparency " +
                             std::to_string(transparency));
                const std::string file = png_encode(image);
                // The stream reads straight from the string without copying it, so the string has
                // to outlive both streams. Each reader gets its own stream because reading moves
                // the position.
                SDL_RWops *a = SDL_RWFromConstMem(file.data(), (int)file.size());
                SDL_RWops *b = SDL_RWFromConstMem(file.data(), (int)file.size());
                SDL_Surface *ours = png_load(a), *theirs = IMG_LoadPNG_RW(b);
                SDL_RWclose(a);
                SDL_RWclose(b);
                expect_same_surface(ours, theirs);
                SDL_FreeSurface(ours);
                SDL_FreeSurface(theirs);
                tried++;
            }
    // Guards against combinations being skipped by mistake: grey gives 5 x 2, RGB 2 x 2, palette 4
    // x 3 and the two alpha types 2 each, which makes 30.
    EXPECT_EQ(tried, 30);
}

// A 24-bit BMP of the given size, rows bottom first.
std::string bmp_of(int width, int height)
{
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    const int row = (width * 3 + 3) & ~3;
    std::string out(54 + (size_t)row * height, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out[at + i] = (char)(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, (uint32_t)out.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)height);
    out[26] = 1;
    out[28] = 24;
    for (size_t i = 54; i < out.size(); i++)
        out[i] = (char)(i * 37);
    return out;
}

// A baseline JPEG of the given size through libjpeg.
std::string jpeg_of(int width, int height)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler has to be in place before the compressor is created, since creation can
    // already report through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null makes libjpeg allocate the buffer itself; the caller then owns it and
    // must free it.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set first.
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row((size_t)width * 3);
    for (int y = 0; y < height; y++) {
        for (size_t i = 0; i < row.size(); i++)
            row[i] = (unsigned char)(i * 5 + (size_t)y * 11);
        JSAMPROW rows[] = {row.data()};
        // Takes one row per call; the loop must deliver all the declared rows before the
        // compression is finished.
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copied before the buffer is freed; destroying the compressor does not release it.
    std::string out(reinterpret_cast<char *>(buffer), size);
    free(buffer);
    return out;
}

// Where a chunk (or JPEG marker) starts in a file: the offset of its type.
size_t offset_of(const std::string &file, const std::string &tag)
{
    // Finds the first match. In a PNG the chunk's 4-byte length stands just before this offset.
    const size_t at = file.find(tag);
    EXPECT_NE(at, std::string::npos) << tag;
    return at;
}

// Each row is loaded from its own file. Refused ones must give back their slot and leave one
// message; shown ones must load without any error line.
TEST_F(gfx_test, pictures_cut_short_end_with_one_message_and_never_hang)
{
    // Every decoder, its file cut inside each kind of header and chunk: the
    // load ends, refused with the message naming the file (a JPEG cut in its
    // scan is shown as far as it goes, as JPEG decoders do).
    const std::string png = png_encode(png_of(4, 3, PNG_PALETTE, std::string(12, '\x01'), std::string(6, '\x40'), "\xff\x80"));
    const std::string tga = [] {
        const std::string dir = temp_dir();
        picture_write(dir + "/t.tga", 5, 4, [](int x, int y) { return rgb{x * 40, y * 50, 7}; });
        return slurp(dir + "/t.tga");
    }();
    const std::string bmp = bmp_of(5, 4), jpg = jpeg_of(16, 16);
    // The fuzzer's find: a 2x1 paletted PNG whose one-byte tRNS has a wrong
    // checksum, and then nothing (no IDAT, no IEND).
    const std::string crc_then_nothing = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01\x08\x03\0\0\0\xc3\xfc\x8f\xb8"
                                                     "\0\0\0\x06PLTE\x01\x02\x03\xc8\x64\x32\x50\xb4\xae\x3f"
                                                     "\0\0\0\x01tRNS\x44\xae\0\x50\x82", 64);
    struct row {
        const char *name;
        // For example, IHDR + 9 keeps the type and 5 of its 13 data bytes. IEND - 6 steps back
        // over the 4-byte length and 2 bytes of the IDAT checksum, which leaves that checksum half
        // there. The BMP cut at 54 + 20 keeps one 16-byte row and 4 bytes of the next.
        std::string bytes;
        bool shown;   // decoded all the same
        // Rows that leave this out get the common message.
        const char *message = "Error loading '";   // the start of the one error line
    } rows[] = {
        {"signature.png", png.substr(0, 5), false},
        {"ihdr.png", png.substr(0, offset_of(png, "IHDR") + 9), false},
        {"plte.png", png.substr(0, offset_of(png, "PLTE") + 5), false},
        {"trns.png", png.substr(0, offset_of(png, "tRNS") + 5), false},
        {"idat.png", png.substr(0, offset_of(png, "IDAT") + 8), false},
        {"idat_crc.png", png.substr(0, offset_of(png, "IEND") - 6), false},
        {"iend.png", png.substr(0, offset_of(png, "IEND") + 2), true},   // the picture is whole before it
        {"crc_then_nothing.png", crc_then_nothing, false},
        {"header.tga", tga.substr(0, 10), false},
        {"pixels.tga", tga.substr(0, 18 + 30), false},
        {"header.bmp", bmp.substr(0, 20), false, "Unsupported paletted texture '"},
        {"info.bmp", bmp.substr(0, 40), false},
        {"pixels.bmp", bmp.substr(0, 54 + 20), false},
        {"soi.jpg", jpg.substr(0, 3), false},
        {"tables.jpg", jpg.substr(0, offset_of(jpg, "\xff\xdb") + 30), false},
        {"frame.jpg", jpg.substr(0, offset_of(jpg, "\xff\xc0") + 6), false},
        {"huffman.jpg", jpg.substr(0, offset_of(jpg, "\xff\xc4") + 10), false},
        {"scan.jpg", jpg.substr(0, offset_of(jpg, "\xff\xda") + 20), true},
    };
    const std::string dir = temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir + "/" + r.name;
        write_file(path, r.bytes);
        const int before = tex_slots_used();
        int slot = -1;
        captured out = capture([&] { slot = tex_load(path.c_str(), 0); });
        const std::vector<std::string> errors = error_lines(out.err);
        // A shown picture holds a slot, so it is released here before the next row takes its own
        // count.
        if (r.shown) {
            EXPECT_GE(slot, 0) << out.err;
            EXPECT_TRUE(errors.empty()) << out.err;
            tex_release(slot);
            continue;
        }
        EXPECT_EQ(slot, -1);
        ASSERT_EQ(errors.size(), 1u) << out.err;
        // The prefix includes the full path and its closing quote, so a message about another file
        // would not pass.
        EXPECT_EQ(errors[0].rfind(r.message + path + "'", 0), 0u) << errors[0];
        EXPECT_EQ(tex_slots_used(), before);
    }
}

TEST(texture_math, size_limit_resample_and_memory)
{
    // The limit doubles with each setting, starting from 128: setting 3 gives 128 x 8 = 1024.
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
    // Positions are cut down to whole texels: 0.75 reads texel 0, which holds 1, and 2.25 reads
    // texel 2, which holds 3.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 3);

    // With the flag set, the halved levels are added but the 1 x 1 level is not counted: 4 x 4 x 3
    // = 48 plus 2 x 2 x 3 = 12 makes 60. A 1 x 1 texture therefore counts as 0.
    EXPECT_EQ(tex_mem_size(4, 4, 3, true), 60);
    EXPECT_EQ(tex_mem_size(1, 1, 3, true), 0);
    EXPECT_EQ(tex_mem_size(4, 1, 4, true), 16 + 8);
    // Without the flag only the full size counts: 256 x 256 x 3 = 196608.
    EXPECT_EQ(tex_mem_size(256, 256, 3, false), 196608);
}

TEST(tga, header_and_uncompressed_rows)
{
    const unsigned char px[6] = {1, 2, 3, 4, 5, 6};   // RGB, bottom row first
    std::string f;
    tga_encode(f, px, 2, 1, 0);
    // Type 2 is uncompressed true colour. Width 2 and height 1 are 16-bit values with the low byte
    // first, followed by 24 bits per pixel.
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0};
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f.substr(0, 18), std::string((const char *)header, 18));
    // TGA stores blue first, so the outer channels of each pixel trade places.
    EXPECT_EQ(f.substr(18), std::string("\x03\x02\x01\x06\x05\x04", 6));
    EXPECT_EQ(px[0], 1);   // the caller's pixels are left alone
}

TEST(tga, run_length_packets)
{
    // Encodes one row whose pixels differ only in red, so each pixel appears in the output as 0,
    // 0, colour. The 18-byte header is left off after its type byte has been checked.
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
    // A packet byte holds the count less one, with the top bit set for a run: 127 pixels give 0x80
    // | 126 = 0xFE.
    EXPECT_EQ(long_run, (std::vector<int>{0xFE, 0, 0, 7, 0xFE, 0, 0, 7, 0x80 | 45, 0, 0, 7}));
    // 130 different pixels: raw packets of 127 and 3.
    std::vector<int> ramp;
    for (int i = 0; i < 130; i++)
        ramp.push_back(i);
    std::vector<int> raw = encode(ramp);
    // Each raw packet is one count byte and 3 bytes per pixel: 382 bytes for 127 pixels and 10 for
    // the last 3.
    ASSERT_EQ(raw.size(), 1 + 127 * 3 + 1 + 3 * 3u);
    EXPECT_EQ(raw[0], 126);
    EXPECT_EQ(raw[1 + 127 * 3], 2);
}

TEST(overlay, play_state_names)
{
    // The states are bits that combine: 4 pauses, 8 rewinds and 16 winds forward, so 12 is paused
    // and rewinding. State 2 reads the same as 0.
    struct row {
        int state;
        const char *name;
    } rows[] = {{0, "play"}, {2, "play"}, {4, "paused"}, {8, "play - RW"},
                {12, "paused - RW"}, {16, "play - FF"}, {20, "paused - FF"}};
    for (const row &r : rows)
        EXPECT_STREQ(play_state_name(r.state), r.name) << r.state;
}

} // namespace
