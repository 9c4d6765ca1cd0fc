// PNG encoding through zlib: every row filtered with "none", one IDAT chunk.
#include "png_writer.h"

#include <zlib.h>

#include <vector>

namespace {

void put32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)((v >> shift) & 0xFF);
}

void chunk(std::string &out, const char *type, const std::string &data)
{
    put32(out, (uint32_t)data.size());
    const std::string body = type + data;
    out += body;
    put32(out, (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(body.data()), (uInt)body.size()));
}

int samples(png_colour colour)
{
    switch (colour) {
    case PNG_RGB:
        return 3;
    case PNG_GREY_ALPHA:
        return 2;
    case PNG_RGBA:
        return 4;
    default:
        return 1;
    }
}

} // namespace

std::string png_encode(const png_image &image)
{
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, image.width);
    put32(header, image.height);
    header += (char)image.depth;      // bits a sample
    header += (char)image.colour;
    header += std::string(3, '\0');   // deflate, adaptive filtering, no interlace
    chunk(out, "IHDR", header);
    if (!image.palette.empty())
        chunk(out, "PLTE", image.palette);
    if (!image.alpha.empty())
        chunk(out, "tRNS", image.alpha);

    // The rows as given; a header that claims more rows than there are
    // pixels (a lying size) gets only the rows the pixels hold.
    const size_t row = ((size_t)image.width * (size_t)samples(image.colour) * (size_t)image.depth + 7) / 8;
    std::string raw;
    for (size_t at = 0; row > 0 && at + row <= image.pixels.size(); at += row)
        raw += '\0' + image.pixels.substr(at, row);
    uLongf size = compressBound((uLong)raw.size());
    std::vector<Bytef> packed(size);
    compress2(packed.data(), &size, reinterpret_cast<const Bytef *>(raw.data()), (uLong)raw.size(), 9);
    chunk(out, "IDAT", std::string(reinterpret_cast<const char *>(packed.data()), size));
    chunk(out, "IEND", "");
    return out;
}
