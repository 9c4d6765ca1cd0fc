// Screenshots, recorded frames and the TGA encoder behind both.
#include "gfx/capture.h"

#include "core/demo.h"
#include "core/files.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool same_pixel(const unsigned char *a, const unsigned char *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Reads the whole window as tightly packed RGB rows, bottom row first, and
// writes it. The buffers are kept, so recording allocates once.
void window_save(const char *path)
{
    static std::vector<unsigned char> pixels;
    static std::string encoded;
    const int w = demo_state.gl_width, h = demo_state.gl_height;
    pixels.resize((size_t)w * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return;
    tga_encode(encoded, pixels.data(), w, h, demo_state.compress_tga);
    std::fwrite(encoded.data(), 1, encoded.size(), f);
    std::fclose(f);
}

} // namespace

void tga_encode(std::string &out, const unsigned char *pixels, int width, int height, int compress)
{
    const size_t count = (size_t)width * height;
    // The largest the image can be: every pixel in a raw packet of one.
    out.resize(TGA_HEADER_SIZE + count * 3 + (compress ? count : 0));
    unsigned char *o = reinterpret_cast<unsigned char *>(out.data());
    const unsigned char header[TGA_HEADER_SIZE] = {
        0, 0, (unsigned char)(compress ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0,
        (unsigned char)(width & 0xFF), (unsigned char)(width >> 8),
        (unsigned char)(height & 0xFF), (unsigned char)(height >> 8), 24, 0,
    };
    std::memcpy(o, header, sizeof header);
    o += sizeof header;
    auto put_bgr = [&o](const unsigned char *p) {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o += 3;
    };

    if (!compress) {
        for (size_t i = 0; i < count; i++)
            put_bgr(pixels + i * 3);
        return;
    }
    size_t i = 0;
    while (i < count) {
        const unsigned char *c = pixels + i * 3;
        size_t run = 1;
        while (i + run < count && run < TGA_MAX_PACKET && same_pixel(c, pixels + (i + run) * 3))
            run++;
        if (run >= 2) {
            *o++ = (unsigned char)(0x80 | (run - 1));
            put_bgr(c);
            i += run;
            continue;
        }
        // A raw packet takes the following pixels while each differs from
        // the one after it (a pair starts the next run); the image's last
        // pixel, having no successor, always goes into the raw packet.
        size_t n = 1;
        while (n < TGA_MAX_PACKET && i + n < count) {
            size_t next = i + n;
            if (next + 1 < count && same_pixel(pixels + next * 3, pixels + (next + 1) * 3))
                break;
            n++;
        }
        *o++ = (unsigned char)(n - 1);
        for (size_t k = 0; k < n; k++)
            put_bgr(pixels + (i + k) * 3);
        i += n;
    }
    out.resize((size_t)(o - reinterpret_cast<unsigned char *>(out.data())));
}

namespace {
// Screenshots asked for since the last frame: each is taken at the end of
// the next one, so that two keys pressed before a frame give two files.
constexpr int SCREENSHOT_MAX = 100;
int screenshots_pending = 0;

// The first free name among screen00.tga to screen99.tga; false when all
// are taken.
bool screenshot_name(char (&name)[32])
{
    for (int i = 0; i < SCREENSHOT_MAX; i++) {
        std::snprintf(name, sizeof name, "screen%d%d.tga", i / 10, i % 10);
        ZZIP_FILE *existing = archive_fopen(name, "rb");
        if (!existing)
            return true;
        zzip_fclose(existing);
    }
    return false;
}
} // namespace

void screenshot_save()
{
    if (screenshots_pending < SCREENSHOT_MAX)
        screenshots_pending++;
}

bool capture_output(const char *path)
{
    auto digits = [](const char *p, int n) {
        for (int i = 0; i < n; i++)
            if (p[i] < '0' || p[i] > '9')
                return false;
        return true;
    };
    if (std::strncmp(path, "video/", 6) == 0)
        return std::strlen(path) == 18 && digits(path + 6, 8) && std::strcmp(path + 14, ".tga") == 0;
    return std::strlen(path) == 12 && std::strncmp(path, "screen", 6) == 0 && digits(path + 6, 2) &&
           std::strcmp(path + 8, ".tga") == 0;
}

void screenshot_frame_end()
{
    for (; screenshots_pending > 0; screenshots_pending--) {
        char name[32];
        if (!screenshot_name(name)) {
            screenshots_pending = 0;
            return;
        }
        window_save(name);
    }
}

frame_sink record_sink = nullptr;

void record_frame()
{
    if (record_sink) {
        record_sink(demo_state.frame_count);
        return;
    }
    char name[32];
    std::snprintf(name, sizeof name, "video/%08u.tga", (unsigned)demo_state.frame_count);
    window_save(name);
}
