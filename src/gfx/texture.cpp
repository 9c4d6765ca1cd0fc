// The texture table: decoding through SDL_image's TGA, BMP and JPEG loaders
// and our own PNG reader (chosen by the file's extension), the size cap,
// upload paths and the binding cache.
#include "gfx/texture.h"

#include "gfx/glcaps.h"
#include "gfx/png_read.h"
#include "core/demo.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/slots.h"

#include <GL/glu.h>
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>

texture *texture_table[TEXTURE_SLOTS];
int texture_count;

namespace {

GLuint bound_name = (GLuint)-1;
GLint bound_env = -1;

bool loading_phase_active() { return demo_state.play_state == PLAY_LOADING; }

using image_loader = SDL_Surface *(*)(SDL_RWops *);

SDL_Surface *tga_load(SDL_RWops *rw);

// The decoder for a path, chosen by the text after its last ".".
image_loader loader_for(const char *path)
{
    const char *dot = std::strrchr(path, '.');
    if (!dot)
        return nullptr;
    const char *ext = dot + 1;
    if (strcasecmp(ext, "tga") == 0)
        return tga_load;
    if (strcasecmp(ext, "bmp") == 0)
        return IMG_LoadBMP_RW;
    if (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpeg") == 0)
        return IMG_LoadJPG_RW;
    if (strcasecmp(ext, "png") == 0)
        return png_load;
    return nullptr;
}

// The width and height a PNG's header gives, read before decoding so that a
// picture no GL could hold is refused before memory is taken for it; false
// when the bytes are no PNG header (the decoder then says what is wrong).
bool png_size(SDL_RWops *rw, uint32_t *width, uint32_t *height)
{
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char header[24];
    const bool read = SDL_RWread(rw, header, 1, sizeof header) == (int)sizeof header;
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    if (!read || std::memcmp(header, signature, sizeof signature) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0)
        return false;
    auto u32 = [](const unsigned char *b) {
        return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
    };
    *width = u32(header + 16);
    *height = u32(header + 20);
    return true;
}

// The width and height a TGA's header gives; false when the file is shorter
// than a header (the decoder then says what is wrong).
bool tga_size(SDL_RWops *rw, uint32_t *width, uint32_t *height)
{
    unsigned char header[18];
    const bool read = SDL_RWread(rw, header, 1, sizeof header) == (int)sizeof header;
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    if (!read)
        return false;
    *width = (uint32_t)header[12] | (uint32_t)header[13] << 8;
    *height = (uint32_t)header[14] | (uint32_t)header[15] << 8;
    return true;
}

// Whether every chunk of a PNG stream fits in the bytes that remain, so
// that a chunk claiming more bytes than the file holds is refused with its
// own words before any decoding. The stream is left at its start.
bool png_chunks_fit(SDL_RWops *rw)
{
    const long size = SDL_RWseek(rw, 0, RW_SEEK_END);
    long at = 8;   // after the signature
    bool fits = size >= at;
    while (fits && at + 8 <= size) {
        unsigned char head[8];
        SDL_RWseek(rw, at, RW_SEEK_SET);
        if (SDL_RWread(rw, head, 1, sizeof head) != (int)sizeof head)
            break;
        const uint32_t length = (uint32_t)head[0] << 24 | (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
        if ((long long)length + 12 > (long long)(size - at))
            fits = false;
        else if (std::memcmp(head + 4, "IEND", 4) == 0)
            break;
        at += (long)length + 12;
    }
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    return fits;
}

// SDL_image's TGA reader does not look at what its reads return: a file
// cut short leaves the rest of the picture black, and nothing is said. It
// reads through this stream, which notes any read that came up short.
struct watched_stream {
    SDL_RWops *inner;
    bool short_read = false;
};

int watched_seek(SDL_RWops *context, int offset, int whence)
{
    return SDL_RWseek(static_cast<watched_stream *>(context->hidden.unknown.data1)->inner, offset, whence);
}

int watched_read(SDL_RWops *context, void *data, int size, int count)
{
    auto *w = static_cast<watched_stream *>(context->hidden.unknown.data1);
    const int read = SDL_RWread(w->inner, data, size, count);
    if (read < count)
        w->short_read = true;
    return read;
}

SDL_Surface *tga_load(SDL_RWops *rw)
{
    watched_stream watched{rw};
    SDL_RWops outer = {};
    outer.seek = watched_seek;
    outer.read = watched_read;
    outer.hidden.unknown.data1 = &watched;
    SDL_Surface *img = IMG_LoadTGA_RW(&outer);
    if (img && watched.short_read) {
        SDL_FreeSurface(img);
        SDL_SetError("the file ends inside the picture");
        return nullptr;
    }
    return img;
}

// The decoder gives grey and palette PNGs as 8-bit palette images, and a
// PNG's single transparent colour as a colour key: both become plain RGB,
// or RGBA with the keyed colour transparent. Null when memory runs out.
SDL_Surface *png_expand(SDL_Surface *img)
{
    const bool keyed = (img->flags & SDL_SRCCOLORKEY) != 0;
    const int bpp = keyed ? 4 : 3;
    SDL_Surface *out = SDL_CreateRGBSurface(SDL_SWSURFACE, img->w, img->h, bpp * 8, 0x000000FF, 0x0000FF00,
                                            0x00FF0000, keyed ? 0xFF000000 : 0);
    if (!out) {
        SDL_FreeSurface(img);
        return nullptr;
    }
    const int in_bpp = img->format->BytesPerPixel;
    SDL_LockSurface(img);
    for (int y = 0; y < img->h; y++) {
        const unsigned char *row = static_cast<const unsigned char *>(img->pixels) + (size_t)y * img->pitch;
        unsigned char *o = static_cast<unsigned char *>(out->pixels) + (size_t)y * out->pitch;
        for (int x = 0; x < img->w; x++, o += bpp) {
            Uint32 value = 0;
            for (int b = 0; b < in_bpp; b++)   // the decoder's surfaces are in the machine's byte order
                value |= (Uint32)row[x * in_bpp + b] << (8 * (SDL_BYTEORDER == SDL_LIL_ENDIAN ? b : in_bpp - 1 - b));
            SDL_GetRGB(value, img->format, &o[0], &o[1], &o[2]);
            if (keyed)
                o[3] = value == img->format->colorkey ? 0 : 255;
        }
    }
    SDL_UnlockSurface(img);
    SDL_FreeSurface(img);
    return out;
}

// A grey PNG with a transparent grey comes from the decoder as two bytes a
// pixel, grey then alpha (its tRNS expanded): grey goes to all three
// channels. Null when memory runs out.
SDL_Surface *png_grey_alpha(SDL_Surface *img)
{
    SDL_Surface *out =
        SDL_CreateRGBSurface(SDL_SWSURFACE, img->w, img->h, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
    if (out) {
        SDL_LockSurface(img);
        for (int y = 0; y < img->h; y++) {
            const unsigned char *row = static_cast<const unsigned char *>(img->pixels) + (size_t)y * img->pitch;
            unsigned char *o = static_cast<unsigned char *>(out->pixels) + (size_t)y * out->pitch;
            for (int x = 0; x < img->w; x++, o += 4) {
                o[0] = o[1] = o[2] = row[2 * x];
                o[3] = row[2 * x + 1];
            }
        }
        SDL_UnlockSurface(img);
    }
    SDL_FreeSurface(img);
    return out;
}

void release_pixels(texture *t)
{
    if (t->surface)
        SDL_FreeSurface(t->surface);
    else
        delete[] t->pixels;
    t->surface = nullptr;
    t->pixels = nullptr;
}

bool power_of_two(int n) { return n >= 2 && (n & (n - 1)) == 0; }

} // namespace

int tex_size_limit(int detail)
{
    return 128 << std::clamp(detail, 0, 5);
}

void tex_resample(const unsigned char *src, int src_w, int src_h, unsigned char *dst, int dst_w, int dst_h, int bpp)
{
    const unsigned step = (unsigned)(((unsigned long long)src_w * 65536u) / (unsigned)dst_w);
    for (int i = 0; i < dst_h; i++) {
        int sy = (int)((long long)i * src_h / dst_h);
        const unsigned char *row = src + (size_t)sy * src_w * bpp;
        unsigned char *out = dst + (size_t)i * dst_w * bpp;
        unsigned pos = step / 2;
        for (int j = 0; j < dst_w; j++, pos += step)
            std::memcpy(out + (size_t)j * bpp, row + (size_t)(pos >> 16) * bpp, (size_t)bpp);
    }
}

int tex_mem_size(int width, int height, int bpp, bool mipmapped)
{
    if (!mipmapped)
        return width * height * bpp;
    int total = 0;
    int w = width, h = height;
    while (!(w == 1 && h == 1) && w > 0 && h > 0) {
        total += w * h * bpp;
        if (w > 1)
            w /= 2;
        if (h > 1)
            h /= 2;
    }
    return total;
}

int tex_alloc()
{
    int index = slot_take(texture_table, texture_count);
    if (index < 0)
        dkernel_error("Too many textures (limited to %d)", TEXTURE_SLOTS);
    return index;
}

texture *tex_get(int index)
{
    return slot_get(texture_table, texture_count, index);
}

void tex_release(int index)
{
    texture *t = tex_get(index);
    if (!t || --t->refs > 0)
        return;
    if (t->gl_name != (GLuint)-1) {
        glDeleteTextures(1, &t->gl_name);
        if (t->gl_name == bound_name)
            tex_bind_invalidate();
    }
    release_pixels(t);
    slot_free(texture_table, texture_count, index);
}

bool tex_reload(int index)
{
    texture *t = tex_get(index);
    if (!t || t->created || t->name.empty())
        return false;
    const int fresh = tex_load(t->name.c_str(), 0);
    texture *n = tex_get(fresh);
    if (!n)
        return false;
    if (t->gl_name != (GLuint)-1) {
        glDeleteTextures(1, &t->gl_name);
        t->gl_name = (GLuint)-1;
    }
    release_pixels(t);
    t->pixels = n->pixels;
    t->surface = n->surface;
    n->pixels = nullptr;
    n->surface = nullptr;
    t->width = n->width;
    t->height = n->height;
    t->file_width = n->file_width;
    t->file_height = n->file_height;
    t->bpp = n->bpp;
    t->format = n->format;
    tex_release(fresh);
    tex_bind_invalidate();
    tex_upload(index, 0);
    return true;
}

int tex_slots_used()
{
    return slot_used(texture_table, texture_count);
}

int tex_create(int width, int height, GLenum format, int bpp)
{
    int index = tex_alloc();
    if (index < 0)
        return -1;
    texture *t = texture_table[index];
    t->width = width;
    t->height = height;
    t->format = format;
    t->bpp = bpp;
    t->created = 1;
    t->pixels = new unsigned char[(size_t)width * height * bpp]();
    return index;
}

SDL_Surface *tex_decode(SDL_RWops *rw, const char *path)
{
    image_loader loader = loader_for(path);
    if (!loader) {
        SDL_RWclose(rw);
        dkernel_error("Error loading '%s': %s", path, "Unsupported image format");
        return nullptr;
    }
    // The size the header gives, refused before memory is taken for it: no
    // GL holds more than TEXTURE_FILE_EDGE_MAX a side, and SDL counts a
    // surface's bytes in an int.
    uint32_t w = 0, h = 0;
    if (((loader == png_load && png_size(rw, &w, &h)) || (loader == tga_load && tga_size(rw, &w, &h))) &&
        (w == 0 || h == 0 || w > (uint32_t)TEXTURE_FILE_EDGE_MAX || h > (uint32_t)TEXTURE_FILE_EDGE_MAX ||
         (uint64_t)w * h * 4 > (uint64_t)INT_MAX)) {
        SDL_RWclose(rw);
        dkernel_error("Unsupported size %ux%u in '%s'", w, h, path);
        return nullptr;
    }
    if (loader == png_load && !png_chunks_fit(rw)) {
        SDL_RWclose(rw);
        dkernel_error("Error loading '%s': %s", path, "a PNG chunk runs past the end of the file");
        return nullptr;
    }
    SDL_Surface *img = loader(rw);
    SDL_RWclose(rw);
    if (img && loader == png_load && !img->format->palette && img->format->BytesPerPixel == 2)
        img = png_grey_alpha(img);
    else if (img && loader == png_load && (img->format->palette || (img->flags & SDL_SRCCOLORKEY)))
        img = png_expand(img);
    if (!img) {
        dkernel_error("Error loading '%s': %s", path, SDL_GetError());
        return nullptr;
    }
    if (img->format->palette) {
        SDL_FreeSurface(img);
        dkernel_error("Unsupported paletted texture '%s'", path);
        return nullptr;
    }
    // Decoders take sizes from the file; a picture larger than any GL can
    // hold (or of no size at all) is refused before its rows are touched.
    if (img->w <= 0 || img->h <= 0 || img->w > TEXTURE_FILE_EDGE_MAX || img->h > TEXTURE_FILE_EDGE_MAX ||
        img->pitch < img->w * img->format->BytesPerPixel) {
        dkernel_error("Unsupported size %dx%d in '%s'", img->w, img->h, path);
        SDL_FreeSurface(img);
        return nullptr;
    }
    const int bits = img->format->BitsPerPixel;
    if (bits != 24 && bits != 32) {
        SDL_FreeSurface(img);
        dkernel_error("Unsupported format in '%s'", path);
        return nullptr;
    }
    return img;
}

int tex_load(const char *path, int reuse)
{
    if (reuse && loading_phase_active())
        for (int i = 0; i < texture_count; i++)
            if (texture_table[i] && !texture_table[i]->name.empty() &&
                strcasecmp(texture_table[i]->name.c_str(), path) == 0) {
                texture_table[i]->refs++;
                return i;
            }

    SDL_Surface *img = nullptr;
    if (!loader_for(path)) {
        SDL_SetError("Unsupported image format");
    } else if (SDL_RWops *rw = image_stream_open(path, "rb")) {
        img = tex_decode(rw, path);
        if (!img)
            return -1;
    } else {
        SDL_SetError("Couldn't open %s", path);
    }
    if (!img) {
        dkernel_error("Error loading '%s': %s", path, SDL_GetError());
        return -1;
    }
    const int bits = img->format->BitsPerPixel;

    int index = tex_alloc();
    if (index < 0) {
        SDL_FreeSurface(img);
        return -1;
    }
    texture *t = texture_table[index];
    t->name = path;
    t->bpp = bits / 8;
    t->width = t->file_width = img->w;
    t->height = t->file_height = img->h;
    bool red_first = img->format->Rshift < img->format->Bshift;
    t->format = bits == 24 ? (red_first ? GL_RGB : GL_BGR_EXT) : (red_first ? GL_RGBA : GL_BGRA_EXT);

    // Rows are kept tightly packed; a surface whose rows are padded is copied.
    const int row_bytes = t->width * t->bpp;
    if (img->pitch == row_bytes) {
        t->surface = img;
        t->pixels = static_cast<unsigned char *>(img->pixels);
    } else {
        t->pixels = new unsigned char[(size_t)row_bytes * t->height];
        for (int y = 0; y < t->height; y++)
            std::memcpy(t->pixels + (size_t)y * row_bytes, static_cast<unsigned char *>(img->pixels) + (size_t)y * img->pitch,
                        (size_t)row_bytes);
        SDL_FreeSurface(img);
    }

    const int max = tex_size_limit(demo_state.texture_detail);
    const int w = std::min(t->width, max), h = std::min(t->height, max);
    if (w == t->width && h == t->height)
        return index;
    unsigned char *resized = new unsigned char[(size_t)w * h * t->bpp];
    tex_resample(t->pixels, t->width, t->height, resized, w, h, t->bpp);
    release_pixels(t);
    t->pixels = resized;
    t->width = w;
    t->height = h;
    return index;
}

int tex_load_flagged(const char *path, int flags)
{
    int slot = tex_load(path, 1);
    if (slot < 0)
        return -1;
    tex_set_flags(slot, flags);
    tex_upload(slot, 1);
    return slot;
}

void tex_pixel_rgb(const texture *t, int column, int row, unsigned char *rgb)
{
    const unsigned char *px = t->pixels + ((size_t)row * (size_t)t->width + (size_t)column) * (size_t)t->bpp;
    const bool blue_first = t->format == GL_BGR_EXT || t->format == GL_BGRA_EXT;
    rgb[0] = px[blue_first ? 2 : 0];
    rgb[1] = px[1];
    rgb[2] = px[blue_first ? 0 : 2];
}

void tex_set_flags(int index, int flags)
{
    texture *t = tex_get(index);
    if (!t)
        return;
    t->flags = flags;
    t->target = (flags & TEX_1D) ? GL_TEXTURE_1D : GL_TEXTURE_2D;
    t->min_filter = (flags & TEX_NO_MIPMAP) ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    t->wrap = (flags & TEX_CLAMP) ? GL_CLAMP : (flags & TEX_CLAMP_TO_EDGE) ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    t->env_mode = (flags & TEX_MODULATE) ? GL_MODULATE : GL_REPLACE;
}

void tex_keep_pixels(int index, int keep)
{
    if (texture *t = tex_get(index))
        t->keep_pixels = keep;
}

void tex_upload(int index, int reuse)
{
    texture *t = tex_get(index);
    if (!t)
        return;
    if (reuse && loading_phase_active() && t->gl_name != (GLuint)-1)
        return;
    if (!t->pixels) {
        // Uploaded before and its pixels released: nothing left to send.
        return;
    }
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
        dkernel_error("tex_upload: Error before upload texture '%s': %s", t->name.c_str(), gl_error_text(err));

    const bool mipmapped = t->min_filter == GL_LINEAR_MIPMAP_NEAREST;
    t->mem_size = tex_mem_size(t->width, t->height, t->bpp, mipmapped);

    glGenTextures(1, &t->gl_name);
    glBindTexture(t->target, t->gl_name);
    glTexParameteri(t->target, GL_TEXTURE_MIN_FILTER, (GLint)t->min_filter);
    glTexParameteri(t->target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(t->target, GL_TEXTURE_WRAP_S, (GLint)t->wrap);
    glTexParameteri(t->target, GL_TEXTURE_WRAP_T, (GLint)t->wrap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    if (t->target == GL_TEXTURE_1D) {
        glTexImage1D(GL_TEXTURE_1D, 0, t->bpp, t->width, 0, t->format, GL_UNSIGNED_BYTE, t->pixels);
    } else if (power_of_two(t->width) && power_of_two(t->height) && (!mipmapped || gl_caps.generate_mipmap)) {
        GLint internal = t->bpp;
        // Only single-level pictures are compressed: the driver compresses
        // the smallest generated levels (under one 4x4 block) from memory it
        // never wrote, so their texels, and every frame drawn with them,
        // would differ from run to run.
        if (gl_caps.texture_compression && !t->created && !mipmapped && (t->bpp == 3 || t->bpp == 4))
            internal = t->bpp == 3 ? GL_COMPRESSED_RGB_ARB : GL_COMPRESSED_RGBA_ARB;
        if (mipmapped)
            glTexParameteri(t->target, GL_GENERATE_MIPMAP_SGIS, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, t->width, t->height, 0, t->format, GL_UNSIGNED_BYTE, t->pixels);
    } else {
        gluBuild2DMipmaps(GL_TEXTURE_2D, t->bpp, t->width, t->height, t->format, GL_UNSIGNED_BYTE, t->pixels);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    err = glGetError();
    if (err != GL_NO_ERROR)
        dkernel_error("tex_upload: Error uploading texture '%s': %s", t->name.c_str(), gl_error_text(err));
    if (!t->keep_pixels)
        release_pixels(t);
    tex_bind_invalidate();
}

void tex_bind(int index)
{
    const texture *t = tex_get(index);
    if (!t)
        return;
    if (t->gl_name != bound_name) {
        glBindTexture(t->target, t->gl_name);
        bound_name = t->gl_name;
    }
    if ((GLint)t->env_mode != bound_env) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLint)t->env_mode);
        bound_env = (GLint)t->env_mode;
    }
}

void tex_bind_invalidate()
{
    bound_name = (GLuint)-1;
    bound_env = -1;
}

int tex_memory_total()
{
    int total = 0;
    for (int i = 0; i < texture_count; i++)
        if (texture_table[i])
            total += texture_table[i]->mem_size;
    return total;
}
