// Writes small PNG files of any of the colour types the engine reads (for
// the sample production and the tests), and lets tests lie in the header.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

enum png_colour : uint8_t {
    PNG_GREY = 0,
    PNG_RGB = 2,
    PNG_PALETTE = 3,
    PNG_GREY_ALPHA = 4,
    PNG_RGBA = 6,
};

struct png_image {
    uint32_t width = 0, height = 0;
    png_colour colour = PNG_RGB;
    std::string pixels;    // rows top first, 8 bits a sample, no filter bytes
    std::string palette;   // PNG_PALETTE: RGB triples
    std::string alpha;     // a tRNS chunk's bytes, when not empty
    int depth = 8;         // bits a sample: rows are packed at that depth
};

inline png_image png_of(uint32_t width, uint32_t height, png_colour colour, std::string pixels,
                        std::string palette = "", std::string alpha = "")
{
    return {width, height, colour, std::move(pixels), std::move(palette), std::move(alpha), 8};
}

// The PNG file's bytes: signature, IHDR, PLTE and tRNS when given, one IDAT
// and IEND.
std::string png_encode(const png_image &image);
