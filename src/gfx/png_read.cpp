// The PNG decoder behind tex_decode: libpng, fed through a read callback
// that fails on a short read, set up exactly as SDL_image's PNG loader sets
// it up (16-bit samples stripped, small depths unpacked, grey expanded, a
// single transparent palette entry or colour kept as a colour key).
#include "gfx/png_read.h"

#include <png.h>

#include <climits>
#include <vector>

namespace {

void read_bytes(png_structp png, png_bytep out, png_size_t size)
{
    auto *rw = static_cast<SDL_RWops *>(png_get_io_ptr(png));
    if (size > (png_size_t)INT_MAX || SDL_RWread(rw, out, 1, (int)size) != (int)size)
        png_error(png, "Read Error");   // libpng's own words for a stream that ends early
}

// Everything the decoding keeps across libpng's error jump lives here, made
// before the jump is set, so that no object is skipped by it.
struct png_decoding {
    png_structp png = nullptr;
    png_infop info = nullptr;
    SDL_Surface *surface = nullptr;
    std::vector<png_bytep> rows;
};

// Fills `d.surface`; false (the surface freed) when libpng gave up.
bool decode(png_decoding &d)
{
    if (setjmp(png_jmpbuf(d.png))) {
        if (d.surface)
            SDL_FreeSurface(d.surface);
        d.surface = nullptr;
        return false;
    }
    png_read_info(d.png, d.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(d.png, d.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);

    png_set_strip_16(d.png);
    png_set_packing(d.png);
    if (colour == PNG_COLOR_TYPE_GRAY)
        png_set_expand(d.png);

    // One fully transparent palette entry (the others opaque) or a
    // transparent colour becomes a colour key; any other transparency of
    // a palette becomes an alpha channel.
    int key = -1;
    png_color_16p key_colour = nullptr;
    if (png_get_valid(d.png, d.info, PNG_INFO_tRNS)) {
        png_bytep alpha = nullptr;
        int count = 0;
        png_get_tRNS(d.png, d.info, &alpha, &count, &key_colour);
        if (colour == PNG_COLOR_TYPE_PALETTE) {
            int i = 0, transparent = -1;
            for (; i < count; i++) {
                if (alpha[i] == 0) {
                    if (transparent >= 0)
                        break;
                    transparent = i;
                } else if (alpha[i] != 255) {
                    break;
                }
            }
            if (i == count)
                key = transparent;
            else
                png_set_expand(d.png);
        } else {
            key = 0;   // the colour is mapped once the surface exists
        }
    }
    if (colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(d.png);

    png_read_update_info(d.png, d.info);
    png_get_IHDR(d.png, d.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const int channels = png_get_channels(d.png, d.info);
    Uint32 r = 0, g = 0, b = 0, a = 0;
    if (colour != PNG_COLOR_TYPE_PALETTE) {
        const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
        const int shift = channels == 4 ? 0 : 8;
        r = little ? 0x000000FF : 0xFF000000 >> shift;
        g = little ? 0x0000FF00 : 0x00FF0000 >> shift;
        b = little ? 0x00FF0000 : 0x0000FF00 >> shift;
        a = channels == 4 ? (little ? 0xFF000000 : 0x000000FF) : 0;
    }
    d.surface = SDL_CreateRGBSurface(SDL_SWSURFACE, (int)width, (int)height, depth * channels, r, g, b, a);
    if (!d.surface)
        png_error(d.png, "Out of memory");
    if (key != -1) {
        if (colour != PNG_COLOR_TYPE_PALETTE && key_colour)
            key = (int)SDL_MapRGB(d.surface->format, (Uint8)key_colour->red, (Uint8)key_colour->green,
                                  (Uint8)key_colour->blue);
        SDL_SetColorKey(d.surface, SDL_SRCCOLORKEY, (Uint32)key);
    }
    d.rows.resize(height);
    for (png_uint_32 y = 0; y < height; y++)
        d.rows[y] = static_cast<png_bytep>(d.surface->pixels) + (size_t)y * d.surface->pitch;
    png_read_image(d.png, d.rows.data());

    if (SDL_Palette *palette = d.surface->format->palette) {
        if (colour == PNG_COLOR_TYPE_GRAY) {
            palette->ncolors = 256;
            for (int i = 0; i < 256; i++)
                palette->colors[i].r = palette->colors[i].g = palette->colors[i].b = (Uint8)i;
        } else {
            png_colorp entries = nullptr;
            int count = 0;
            png_get_PLTE(d.png, d.info, &entries, &count);
            if (count > 0) {
                palette->ncolors = count;
                for (int i = 0; i < count; i++) {
                    palette->colors[i].r = entries[i].red;
                    palette->colors[i].g = entries[i].green;
                    palette->colors[i].b = entries[i].blue;
                }
            }
        }
    }
    return true;
}

} // namespace

SDL_Surface *png_load(SDL_RWops *rw)
{
    png_decoding d;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (d.png)
        d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info) {
        png_destroy_read_struct(d.png ? &d.png : nullptr, nullptr, nullptr);
        SDL_SetError("Couldn't allocate memory for PNG file");
        return nullptr;
    }
    png_set_read_fn(d.png, rw, read_bytes);
    const bool read = decode(d);
    png_destroy_read_struct(&d.png, &d.info, nullptr);
    if (!read)
        SDL_SetError("Error reading the PNG file.");
    return read ? d.surface : nullptr;
}
