// The frame pipeline of an offline render. Frames are read into a pair of
// pixel-buffer objects (the read of frame n is collected while frame n + 1
// is drawn), copied into a small pool of buffers and written to the video
// encoder's standard input by a thread of their own, so drawing, reading
// back and encoding overlap.
#include "engine/render_encoder.h"

#include "core/demo.h"
#include "platform/process.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr int POOL = 3;   // frames between reading back and encoding

void writer_loop(render_output *j)
{
    for (;;) {
        int b;
        {
            std::unique_lock<std::mutex> hold(j->lock);
            j->changed.wait(hold, [j] { return j->closing || !j->full.empty(); });
            if (j->full.empty())
                return;
            b = j->full.front();
            j->full.pop_front();
        }
        if (!j->write_failed && !write_all(j->encoder_in, j->buffers[(size_t)b].data(), j->frame_bytes))
            j->write_failed = true;
        {
            std::lock_guard<std::mutex> hold(j->lock);
            j->empty.push_back(b);
        }
        j->changed.notify_all();
    }
}

// Hands the pixels waiting in a pixel-buffer object to the writer.
void collect_pending()
{
    render_output *j = active_output;
    if (j->pending < 0)
        return;
    int b;
    {
        std::unique_lock<std::mutex> hold(j->lock);
        j->changed.wait(hold, [j] { return !j->empty.empty() || j->write_failed; });
        if (j->empty.empty())
            return;
        b = j->empty.front();
        j->empty.pop_front();
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, j->pbo[j->pending % 2]);
    if (const void *pixels = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        std::memcpy(j->buffers[(size_t)b].data(), pixels, j->frame_bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    {
        std::lock_guard<std::mutex> hold(j->lock);
        j->full.push_back(b);
    }
    j->changed.notify_all();
    j->pending = -1;
    j->encoded++;
}

} // namespace

// Called by the timeline in place of writing a TGA file.
void frame_to_encoder(unsigned frame)
{
    render_output *j = active_output;
    if (!j || render.audio_only || (long)frame < render.first || (long)frame >= j->total)
        return;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, j->pbo[frame % 2]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, demo_state.gl_width, demo_state.gl_height, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    collect_pending();   // the frame before, read while this one was drawn
    j->pending = (long)frame;
}

void frames_begin()
{
    render_output *j = active_output;
    j->frame_bytes = (size_t)demo_state.gl_width * demo_state.gl_height * 3;
    j->buffers.assign(POOL, std::vector<unsigned char>(j->frame_bytes));
    for (int b = 0; b < POOL; b++)
        j->empty.push_back(b);
    glGenBuffers(2, j->pbo);
    for (GLuint pbo : j->pbo) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
        glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)j->frame_bytes, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    j->writer = std::thread(writer_loop, j);
}

bool frames_end()
{
    render_output *j = active_output;
    collect_pending();
    {
        std::lock_guard<std::mutex> hold(j->lock);
        j->closing = true;
    }
    j->changed.notify_all();
    j->writer.join();
    close(j->encoder_in);
    j->encoder_in = -1;
    glDeleteBuffers(2, j->pbo);
    const int status = process_wait(j->encoder);
    j->encoder = -1;
    if (status != 0 || j->write_failed)
        return encoder_failed("encoding the frames", status, j->encoder_log);
    return true;
}

