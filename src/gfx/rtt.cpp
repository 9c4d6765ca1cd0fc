// The twelve render-target textures.
#include "gfx/rtt.h"

#include "gfx/texture.h"
#include "kernel/demo.h"

int screen_tex = -1;
int screen_tex2 = -1;
int rtt_buffer[RTT_BUFFERS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

int rtt_make(int flags)
{
    int slot = tex_create(demo_state.gl_rttWidth, demo_state.gl_rttHeight, GL_RGB, 3);
    tex_set_flags(slot, flags);
    tex_upload(slot, 0);
    return slot;
}

} // namespace

void rtt_create()
{
    screen_tex = rtt_make(TEX_NO_MIPMAP);
    screen_tex2 = rtt_make(TEX_NO_MIPMAP);
    for (int &buffer : rtt_buffer)
        buffer = rtt_make(TEX_MODULATE);
}
