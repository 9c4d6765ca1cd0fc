// Texture slots: one global table of images addressed by index, decoded from
// files or made empty for render targets, uploaded to OpenGL, and bound
// through a small cache. Slots are counted by their users: the last
// tex_release frees a slot, its GL object and its pixels for reuse.
#pragma once

#include <GL/glew.h>

#include <string>

struct SDL_Surface;
struct SDL_RWops;

constexpr int TEXTURE_SLOTS = 256;
// Pictures with a side beyond this are refused (the size cap shrinks any
// accepted picture further).
constexpr int TEXTURE_FILE_EDGE_MAX = 32768;

enum texture_flag_bits : int {
    TEX_NO_MIPMAP = 0x01,
    TEX_CLAMP_TO_EDGE = 0x02,
    TEX_CLAMP = 0x04,
    TEX_MODULATE = 0x08,
    TEX_1D = 0x10,
};

struct texture {
    std::string name;             // path it was loaded from; empty for tex_create slots
    unsigned char *pixels = nullptr;   // rows top first, width * height * bpp bytes, tightly packed
    SDL_Surface *surface = nullptr;    // owns pixels when they were not copied
    GLuint gl_name = (GLuint)-1;
    int mem_size = 0;
    int width = 0, height = 0;
    int file_width = 0, file_height = 0;
    int bpp = 0;
    GLenum format = 0;
    GLenum target = GL_TEXTURE_2D;
    int flags = 0;
    GLenum min_filter = GL_LINEAR_MIPMAP_NEAREST;
    GLenum wrap = GL_REPEAT;
    GLenum env_mode = GL_REPLACE;
    int keep_pixels = 0;
    int created = 0;
    int refs = 1;                 // users holding the slot; the last release frees it
};

// Written only by this module (and read by everyone): a slot is null while
// free; texture_count is one past the highest slot ever handed out.
extern texture *texture_table[TEXTURE_SLOTS];
extern int texture_count;

// Takes the lowest free slot (one reference), or -1 after the error when all
// 256 are held.
int tex_alloc();
int tex_create(int width, int height, GLenum format, int bpp);
// A slot shared by name during the loading phase gains one reference.
int tex_load(const char *path, int reuse);
// Decodes a picture from a stream (closed here) with the decoder its path's
// extension picks, into a 24- or 32-bit surface; null after the error, named
// with the path. tex_load reads files through it.
SDL_Surface *tex_decode(SDL_RWops *rw, const char *path);
// The usual sequence for a picture a section draws with: tex_load with reuse,
// tex_set_flags, tex_upload with reuse. -1 (nothing flagged or uploaded)
// when the load failed.
int tex_load_flagged(const char *path, int flags);
// Loads the slot's picture file again into the same slot (its flags and
// users stay); false, with the slot as it was, when the file cannot be read.
bool tex_reload(int index);
// One user fewer; the last frees the slot. -1 and free slots are ignored.
void tex_release(int index);
// The slot's record, or null for -1, a free slot or an index out of range.
texture *tex_get(int index);
// Slots in use.
int tex_slots_used();

// A slot owned by a section's private data: released with it.
struct texture_ref {
    int slot = -1;
    texture_ref() = default;
    explicit texture_ref(int s) : slot(s) {}
    texture_ref(const texture_ref &) = delete;
    texture_ref &operator=(const texture_ref &) = delete;
    texture_ref(texture_ref &&other) noexcept : slot(other.slot) { other.slot = -1; }
    texture_ref &operator=(texture_ref &&other) noexcept
    {
        if (this != &other) {
            tex_release(slot);
            slot = other.slot;
            other.slot = -1;
        }
        return *this;
    }
    ~texture_ref() { tex_release(slot); }
};

// A kept pixel's red, green and blue (row 0 at the top), whatever order and
// depth the slot stores them in.
void tex_pixel_rgb(const texture *t, int column, int row, unsigned char *rgb);

void tex_set_flags(int index, int flags);
void tex_keep_pixels(int index, int keep);
void tex_upload(int index, int reuse);
void tex_bind(int index);
void tex_bind_invalidate();
int tex_memory_total();

// Edge cap for a texture_detail setting (clamped to 0..5): 128 to 4096.
int tex_size_limit(int detail);
// Nearest-neighbour resample in 16.16 fixed point, as tex_load does.
void tex_resample(const unsigned char *src, int src_w, int src_h, unsigned char *dst, int dst_w, int dst_h,
                  int bpp);
// Bytes of texture memory for a slot of this size and filter.
int tex_mem_size(int width, int height, int bpp, bool mipmapped);
