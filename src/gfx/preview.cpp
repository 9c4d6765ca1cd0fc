// The engine's side of the editor's live preview: read back, shrink and
// JPEG-encode on a thread of its own, written to a pipe.
#include "gfx/preview.h"

#include "core/demo.h"

#include <GL/glew.h>
#include <jpeglib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct preview_state {
    int fd = -1;
    std::thread worker;
    std::mutex lock;
    std::condition_variable wake;
    bool busy = false, quit = false;
    std::vector<unsigned char> pixels;   // the frame handed over
    int width = 0, height = 0;
    uint32_t frame = 0;
    float time = 0;
    std::chrono::steady_clock::time_point due{};   // when the next picture may be taken
} state;

bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

void work()
{
    std::string small, jpeg;
    for (;;) {
        std::unique_lock<std::mutex> hold(state.lock);
        state.wake.wait(hold, [] { return state.busy || state.quit; });
        if (state.quit)
            return;
        hold.unlock();
        int w = 0, h = 0;
        preview_shrink(state.pixels.data(), state.width, state.height, small, &w, &h);
        bool sent = preview_jpeg(reinterpret_cast<const unsigned char *>(small.data()), w, h, PREVIEW_QUALITY, jpeg);
        if (sent) {
            preview_header header{{'T', 'P', 'V', '1'}, state.frame, (uint32_t)jpeg.size(), state.time};
            sent = write_all(state.fd, &header, sizeof header) && write_all(state.fd, jpeg.data(), jpeg.size());
        }
        hold.lock();
        state.busy = false;
        if (!sent) {
            // The editor has gone: no more pictures.
            close(state.fd);
            state.fd = -1;
            return;
        }
    }
}

} // namespace

void preview_start(int fd)
{
    // A reader that goes away must not end the engine.
    std::signal(SIGPIPE, SIG_IGN);
    state.fd = fd;
    state.worker = std::thread(work);
}

void preview_stop()
{
    if (!state.worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.quit = true;
    }
    state.wake.notify_one();
    state.worker.join();
    if (state.fd >= 0)
        close(state.fd);
    state.fd = -1;
}

void preview_frame()
{
    if (!state.worker.joinable())
        return;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.busy || state.fd < 0 || now < state.due)
            return;
    }
    const int w = demo_state.gl_width, h = demo_state.gl_height;
    if (w <= 0 || h <= 0)
        return;
    state.pixels.resize((size_t)w * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, state.pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.width = w;
        state.height = h;
        state.frame = (uint32_t)demo_state.frame_count;
        state.time = demo_state.time;
        // The next one is due a period after this one was due, so frames
        // a little shorter than the period still give the full rate; after
        // a pause it starts afresh.
        const auto period = std::chrono::microseconds(1000000 / PREVIEW_FPS);
        state.due = std::max(state.due + period, now);
        state.busy = true;
    }
    state.wake.notify_one();
}

void preview_shrink(const unsigned char *rgb, int w, int h, std::string &out, int *out_w, int *out_h)
{
    int tw = w, th = h;
    if (tw > PREVIEW_WIDTH) {
        th = std::max(1, (int)((long)th * PREVIEW_WIDTH / tw));
        tw = PREVIEW_WIDTH;
    }
    if (th > PREVIEW_HEIGHT) {
        tw = std::max(1, (int)((long)tw * PREVIEW_HEIGHT / th));
        th = PREVIEW_HEIGHT;
    }
    out.resize((size_t)tw * th * 3);
    for (int y = 0; y < th; y++) {
        // Source rows of this target row, counted from the top.
        const int y0 = (int)((long)y * h / th), y1 = std::max(y0 + 1, (int)((long)(y + 1) * h / th));
        for (int x = 0; x < tw; x++) {
            const int x0 = (int)((long)x * w / tw), x1 = std::max(x0 + 1, (int)((long)(x + 1) * w / tw));
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; sy++) {
                const unsigned char *row = rgb + (size_t)(h - 1 - sy) * w * 3;
                for (int sx = x0; sx < x1; sx++)
                    for (int c = 0; c < 3; c++)
                        sum[c] += row[sx * 3 + c];
            }
            const unsigned n = (unsigned)((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 3; c++)
                out[((size_t)y * tw + x) * 3 + c] = (char)((sum[c] + n / 2) / n);
        }
    }
    *out_w = tw;
    *out_h = th;
}

bool preview_jpeg(const unsigned char *rgb, int w, int h, int quality, std::string &out)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    // The encoder's errors end the process by default; with memory output
    // and sizes checked here none are expected.
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = JDCT_IFAST;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(rgb + (size_t)c.next_scanline * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    out.assign(reinterpret_cast<char *>(buffer), size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return !out.empty();
}
