// Generates the sample production's pictures: procedural gradients, rings,
// checkers and text drawn with the overlay font atlas, written as 24- and
// 32-bit TGA, 24-bit BMP, JPEG and grey-and-alpha PNG, some of them packed
// into a ".dat" zip archive. Usage: assetgen FONT_ATLAS.tga OUT_DIR
#include "png_writer.h"
#include "zip_writer.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The generators fill these in red, green, blue order; the TGA and BMP encoders write blue first
// and the JPEG encoder red first, so channel order is settled only on output.
struct rgba {
    uint8_t r, g, b, a;
};

// A new image is opaque black. at() checks no bounds, so code that may draw outside the picture
// has to clip first, as draw_text does.
struct image {
    int w, h;
    std::vector<rgba> px;   // top row first
    image(int width, int height) : w(width), h(height), px((size_t)width * height, rgba{0, 0, 0, 255}) {}
    rgba &at(int x, int y) { return px[(size_t)y * w + x]; }
};

// Clamping comes before the cast because converting an out-of-range double to uint8_t is
// undefined. The fraction is cut off, not rounded: 254.9 gives 254.
uint8_t clamp8(double v) { return (uint8_t)std::clamp(v, 0.0, 255.0); }

// The overlay atlas: 256 x 256, 32-bit, top-left origin, cells in the order
// of the engine's character table (printable ASCII from cell 0).
struct atlas {
    std::vector<uint8_t> alpha;
    bool load(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The size must match exactly, 18 + 262144 = 262162 bytes, so an atlas with an id field or
        // a trailing footer is refused. A file that cannot be opened reads as empty and fails here
        // too.
        if (d.size() != 18 + 256 * 256 * 4)
            return false;
        alpha.resize(256 * 256);
        // Only the fourth byte of each BGRA pixel is kept, the first one at offset 21; the colour
        // comes from draw_text's caller.
        for (size_t i = 0; i < alpha.size(); i++)
            alpha[i] = (uint8_t)d[18 + i * 4 + 3];
        return true;
    }
};

// Draws text with the atlas, each glyph cell scaled by `scale`.
void draw_text(image &img, const atlas &font, const std::string &text, int x0, int y0, int scale, rgba colour)
{
    for (size_t k = 0; k < text.size(); k++) {
        // The unsigned cast keeps bytes above 127 from turning negative. 'A' (65) becomes cell 33:
        // column 1, row 2, so its texels start at (16, 32).
        int cell = (unsigned char)text[k] - 32;
        // A character without a cell draws nothing but still takes up its place, since the
        // position below follows k.
        if (cell < 0 || cell > 94)
            continue;
        int cx = (cell % 16) * 16, cy = (cell / 16) * 16;
        for (int y = 0; y < 16 * scale; y++)
            for (int x = 0; x < 16 * scale; x++) {
                // Letters advance 11 pixels per scale step while cells are 16 wide, so neighbours
                // overlap by 5. Blending instead of overwriting keeps a cell's empty margin from
                // erasing the letter before it.
                int px = x0 + (int)k * 11 * scale + x, py = y0 + y;
                if (px < 0 || py < 0 || px >= img.w || py >= img.h)
                    continue;
                // Integer division repeats each texel: at scale 4, rows 0 to 3 all read atlas row
                // 0, giving hard-edged enlargement.
                double a = font.alpha[(size_t)(cy + y / scale) * 256 + cx + x / scale] / 255.0;
                rgba &p = img.at(px, py);
                p.r = clamp8(p.r * (1 - a) + colour.r * a);
                p.g = clamp8(p.g * (1 - a) + colour.g * a);
                p.b = clamp8(p.b * (1 - a) + colour.b * a);
                // Taking the larger alpha leaves an opaque background opaque, while on a clear one
                // the glyph's coverage becomes the alpha.
                p.a = std::max(p.a, clamp8(a * 255));
            }
    }
}

// Directories are not created here: when the target one is missing the open fails, the stream
// stays failed and the result is false.
bool write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
    return (bool)f;
}

std::string tga(const image &img, bool alpha)
{
    std::string out(18, '\0');
    // Type 2 is uncompressed true colour. Header bytes left at zero mean no id field and no colour
    // map, so pixels start right at byte 18.
    out[2] = 2;
    out[12] = (char)(img.w & 0xFF);
    out[13] = (char)(img.w >> 8);
    out[14] = (char)(img.h & 0xFF);
    out[15] = (char)(img.h >> 8);
    out[16] = (char)(alpha ? 32 : 24);
    // Bit 0x20 marks the first row as the top one, matching px, so rows go out unflipped; 0x28
    // also declares 8 alpha bits.
    out[17] = (char)(alpha ? 0x28 : 0x20);   // top-left origin
    for (const rgba &p : img.px) {
        out += (char)p.b;
        out += (char)p.g;
        out += (char)p.r;
        if (alpha)
            out += (char)p.a;
    }
    return out;
}

void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s += (char)((v >> (8 * i)) & 0xFF);
}

std::string bmp(const image &img)
{
    // BMP rows are padded to a multiple of 4 bytes: a width of 3 needs 9 and gets 12, a width of
    // 256 needs 768 and gets no padding.
    const int row = (img.w * 3 + 3) & ~3;
    std::string out = "BM";
    // Pixels follow a 14-byte file header and a 40-byte info header, hence 54.
    put32(out, 54 + (uint32_t)(row * img.h));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, (uint32_t)img.w);
    // A positive height declares rows stored bottom first, which is why the loop below runs from
    // the last row up.
    put32(out, (uint32_t)img.h);
    out += (char)1;
    out += (char)0;
    out += (char)24;
    out += (char)0;
    // These 24 zero bytes complete the info header: no compression, then size, resolution and
    // palette fields left unspecified.
    for (int i = 0; i < 6; i++)
        put32(out, 0);
    for (int y = img.h - 1; y >= 0; y--) {
        std::string line;
        for (int x = 0; x < img.w; x++) {
            const rgba &p = img.px[(size_t)y * img.w + x];
            line += (char)p.b;
            line += (char)p.g;
            line += (char)p.r;
        }
        line.resize((size_t)row, '\0');
        out += line;
    }
    return out;
}

// Alpha is dropped. The standard libjpeg error handler ends the process on a fatal error, so false
// is returned only when opening or closing the file fails.
bool jpeg(const image &img, const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager has to be in place before the compressor is created, as creation can
    // already report through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = (JDIMENSION)img.w;
    c.image_height = (JDIMENSION)img.h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above, and they reset the quality, so the
    // order of these calls matters.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> line((size_t)img.w * 3);
    // jpeg_write_scanlines advances next_scanline, which serves as both the loop's counter and the
    // source row.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < img.w; x++) {
            const rgba &p = img.px[(size_t)c.next_scanline * img.w + x];
            line[(size_t)x * 3] = p.r;
            line[(size_t)x * 3 + 1] = p.g;
            line[(size_t)x * 3 + 2] = p.b;
        }
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Finishing writes out the last compressed data, so it must precede the close, whose result
    // reveals a failed final flush.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

image sky()
{
    image img(512, 256);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            double t = (double)y / img.h, wave = 0.5 + 0.5 * std::sin(x * 0.05 + y * 0.02);
            img.at(x, y) = {clamp8(20 + 60 * t), clamp8(30 + 90 * t + 20 * wave), clamp8(90 + 140 * (1 - t)), 255};
        }
    return img;
}

image ring(int size, rgba colour)
{
    image img(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            // The half-pixel shift centres the ring between the middle pixels: at size 256, x =
            // 127 gives -0.5 and x = 128 gives 0.5.
            double dx = x - size / 2.0 + 0.5, dy = y - size / 2.0 + 0.5;
            double r = std::sqrt(dx * dx + dy * dy) / (size / 2.0);
            // A bell curve peaking at 0.7 of the half size. At r = 1 it is about 0.002, which
            // truncates to alpha 0, so no edge shows at the border.
            double a = std::exp(-std::pow((r - 0.7) / 0.12, 2));
            img.at(x, y) = {colour.r, colour.g, colour.b, clamp8(255 * a)};
        }
    return img;
}

// A soft round spark: white at the centre, warm towards its dark edge.
image spark(int size)
{
    image img(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double dx = x - size / 2.0 + 0.5, dy = y - size / 2.0 + 0.5;
            // Without the limit of 1, the squared falloff below would rise again in the corners.
            double r = std::min(1.0, std::sqrt(dx * dx + dy * dy) / (size / 2.0));
            double a = (1 - r) * (1 - r);
            // Colour fades with the alpha, so the spark is round also where it
            // is drawn without blending (as a picture kept in a buffer).
            img.at(x, y) = {clamp8(255 * a), clamp8((255 - 60 * r) * a), clamp8((255 - 140 * r) * a), clamp8(255 * a)};
        }
    return img;
}

// Rings of colour around a bright sun on a dark sky: the picture the
// particles explode and the brush paints.
image emblem(int w, int h)
{
    image img(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Both axes are divided by half the height, so circles stay round in a picture that is
            // not square.
            double dx = (x - w / 2.0) / (h / 2.0), dy = (y - h / 2.0) / (h / 2.0);
            double r = std::sqrt(dx * dx + dy * dy);
            // The whole factor 3 turns atan2's jump of one turn into three, so the sine colours
            // meet without a seam.
            double hue = std::atan2(dy, dx) * 3 + r * 6;
            // Bands repeat every 0.2 of the radius and are lit for 55% of it: r = 0.5 is lit, r =
            // 0.55 is dark.
            bool ring = std::fmod(r * 5, 1.0) < 0.55 && r < 1;
            rgba c = {12, 14, 40, 255};
            if (r < 0.3)
                c = {255, 230, 140, 255};
            else if (ring)
                c = {clamp8(150 + 100 * std::sin(hue)), clamp8(150 + 100 * std::sin(hue + 2.1)),
                     clamp8(150 + 100 * std::sin(hue + 4.2)), 255};
            img.at(x, y) = c;
        }
    return img;
}

image checker(int size, int cells)
{
    image img(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            // Multiplying before dividing keeps the integer maths exact. With size 256 and 8
            // cells, (40, 10) falls in cell (1, 0), an odd sum, so it is dark.
            bool on = ((x * cells / size) + (y * cells / size)) % 2 == 0;
            img.at(x, y) = on ? rgba{240, 200, 40, 255} : rgba{40, 40, 60, 255};
        }
    return img;
}

image stripes(int w, int h)
{
    image img(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The hue makes about one full turn across the width, so the left and right edges
            // match when the picture repeats.
            double hue = (double)x / w * 6.283;
            img.at(x, y) = {clamp8(128 + 127 * std::sin(hue)), clamp8(128 + 127 * std::sin(hue + 2.09)),
                            clamp8(128 + 127 * std::sin(hue + 4.19)), 255};
        }
    return img;
}

image titled(int w, int h, const atlas &font, const std::string &text, int scale, rgba back, rgba ink, bool clear)
{
    image img(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double t = (double)y / h;
            img.at(x, y) = {clamp8(back.r * (0.6 + 0.4 * t)), clamp8(back.g * (0.6 + 0.4 * t)),
                            clamp8(back.b * (0.6 + 0.4 * t)), (uint8_t)(clear ? 0 : 255)};
        }
    // This uses draw_text's advance of 11 per letter: "TESSERA" at scale 4 is 308 wide and starts
    // at x = 102 in a 512 picture.
    int text_w = (int)text.size() * 11 * scale;
    draw_text(img, font, text, (w - text_w) / 2, (h - 16 * scale) / 2, scale, ink);
    return img;
}

// Dark edges that fade to nothing towards the middle: grey and alpha.
std::string vignette(int size)
{
    std::string pixels;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const double dx = (x + 0.5) / size * 2 - 1, dy = (y + 0.5) / size * 2 - 1;
            // Dividing by the square root of 2 puts r = 1 at the corners; up to r = 0.45 the
            // picture stays fully transparent.
            const double r = std::min(1.0, std::sqrt(dx * dx + dy * dy) / std::sqrt(2.0));
            const double edge = std::clamp((r - 0.45) / 0.55, 0.0, 1.0);
            pixels += (char)8;
            pixels += (char)clamp8(edge * edge * 230);
        }
    return png_encode(png_of((uint32_t)size, (uint32_t)size, PNG_GREY_ALPHA, pixels));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: assetgen FONT_ATLAS.tga OUT_DIR\n");
        return 2;
    }
    atlas font;
    if (!font.load(argv[1])) {
        std::fprintf(stderr, "assetgen: cannot read the font atlas '%s'\n", argv[1]);
        return 1;
    }
    const std::string out = argv[2];
    bool ok = true;
    // The &= does not short-circuit, so every file is attempted even after a failure, and one
    // message at the end covers them all.
    ok &= write_file(out + "/data/loading_back.tga",
                     tga(titled(512, 256, font, "TESSERA", 4, {30, 30, 60, 255}, {90, 90, 140, 255}, false), false));
    // Same size, text and scale as the back picture, so the letters of both coincide and only the
    // colours differ.
    ok &= write_file(out + "/data/loading_front.tga",
                     tga(titled(512, 256, font, "TESSERA", 4, {60, 40, 20, 255}, {255, 220, 120, 255}, false), false));
    ok &= jpeg(sky(), out + "/data/sky.jpg");
    const std::string checker_bmp = bmp(checker(256, 8));
    const std::string logo_tga =
        tga(titled(512, 128, font, "tessera engine", 2, {0, 0, 0, 0}, {255, 255, 255, 255}, true), true);
    ok &= write_file(out + "/data/checker.bmp", checker_bmp);
    ok &= write_file(out + "/data/logo.tga", logo_tga);
    // The models' materials name their maps next to the model files.
    ok &= write_file(out + "/data/models/checker.bmp", checker_bmp);
    ok &= write_file(out + "/data/models/logo.tga", logo_tga);
    ok &= jpeg(sky(), out + "/data/models/sky.jpg");
    ok &= write_file(out + "/data/spark.tga", tga(spark(64), true));
    ok &= write_file(out + "/data/emblem.tga", tga(emblem(128, 96), false));
    ok &= write_file(out + "/data/vignette.png", vignette(256));
    ok &= zip_write(out + "/media.dat", {{"ring.tga", tga(ring(256, {255, 160, 60, 255}), true), true},
                                         {"stripes.tga", tga(stripes(512, 128), false), true}});
    if (!ok) {
        std::fprintf(stderr, "assetgen: cannot write into '%s'\n", out.c_str());
        return 1;
    }
    return 0;
}
