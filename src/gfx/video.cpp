// Window, context and frame framing through SDL 1.2 and GLEW: the panoramic
// band, the low-quality stretch, and the render viewport they shape.
#include "gfx/video.h"

#include "gfx/glcaps.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "core/demo.h"
#include "core/messages.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

screen_viewport_t screen_viewport;

namespace {
bool video_open = false;
// A display shared by many programs at once (a render farm's pieces, a test
// suite) may refuse a connection for a second or two: asked again 100, 200,
// 400, 800, 1600 and 3200 ms apart before giving up.
constexpr int VIDEO_ATTEMPTS = 7;
} // namespace

void viewport_update()
{
    screen_viewport_t &v = screen_viewport;
    const demo_state_t &d = demo_state;
    if (d.gl_lowquality) {
        v.width = d.gl_rttWidth;
        v.height = d.gl_rttHeight;
        v.x = v.y = 0;
        v.band_height = (int)std::ceil((float)d.gl_width / screen_aspect);
        v.copy_u = v.copy_v = 1.0f;
        return;
    }
    v.width = d.gl_width;
    v.x = 0;
    if (d.gl_panoramic) {
        v.height = (int)std::ceil((float)d.gl_width / screen_aspect);
        v.y = (int)((float)(d.gl_height - v.height) * 0.5f);
    } else {
        v.height = d.gl_height;
        v.y = 0;
    }
    v.copy_u = (float)v.width / (float)d.gl_rttWidth;
    v.copy_v = (float)v.height / (float)d.gl_rttHeight;
}

void video_init()
{
    demo_state_t &d = demo_state;
    // Only X11 can give the engine its GL window. Left to itself SDL would
    // fall back to a text-console driver that takes over the terminal and
    // then has no OpenGL; another driver is used only when asked for.
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    const bool x11 = !asked || std::strcmp(asked, "x11") == 0;
    if (!asked)
        setenv("SDL_VIDEODRIVER", "x11", 1);
    // A busy X server now and then refuses a connection or a GL visual once;
    // both are asked for again before giving up.
    const char *display_set = std::getenv("DISPLAY");
    const bool no_display = x11 && (!display_set || !*display_set);   // nothing to ask again
    int init = -1;
    for (int attempt = 0; attempt < (no_display ? 1 : VIDEO_ATTEMPTS) && init < 0; attempt++) {
        if (attempt > 0)
            SDL_Delay(100u << (attempt - 1));
        init = SDL_Init(SDL_INIT_VIDEO);
    }
    if (!asked)
        unsetenv("SDL_VIDEODRIVER");
    if (init < 0) {
        const char *display = std::getenv("DISPLAY");
        if (x11 && (!display || !*display))
            dkernel_error("Video initialization failed: no X display to open (DISPLAY is not set)");
        else if (x11)
            dkernel_error("Video initialization failed: cannot open the X display '%s' (DISPLAY)", display);
        else
            dkernel_error("Video initialization failed: %s", SDL_GetError());
        return;   // debug mode: without SDL's video nothing further can be asked of it
    }
    const SDL_VideoInfo *info = SDL_GetVideoInfo();
    if (!info)
        dkernel_error("Get video info failed: %s", SDL_GetError());
    SDL_ShowCursor(d.debug ? 1 : 0);

    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, d.gl_zbuffer);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, d.gl_stencil);
    if (d.gl_accum) {
        SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 8);
    }
    if (d.gl_multisampling == 1 || d.gl_multisampling == 2) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, d.gl_multisampling == 1 ? 2 : 4);
    } else {
        d.gl_multisampling = 0;
    }
    SDL_WM_SetCaption(d.demo_name.c_str(), nullptr);

    Uint32 flags = SDL_HWSURFACE | SDL_OPENGL;
    if (d.gl_fullscreen) {
        flags |= SDL_FULLSCREEN;
    } else if (info && info->vfmt) {
        d.gl_bpp = info->vfmt->BitsPerPixel;
    }
    // Without video information (debug mode goes on past that error) the
    // scripted depth is used for the window too.
    SDL_Surface *screen = nullptr;
    for (int attempt = 0; attempt < VIDEO_ATTEMPTS && !screen; attempt++) {
        if (attempt > 0)
            SDL_Delay(100u << (attempt - 1));
        screen = SDL_SetVideoMode(d.gl_width, d.gl_height, d.gl_bpp, flags);
    }
    if (!screen) {
        dkernel_error("Set video mode failed: %s", SDL_GetError());
        return;   // debug mode: there is no context to go on with
    }
    video_open = true;
    SDL_SetGamma(d.gl_gamma, d.gl_gamma, d.gl_gamma);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ACCUM_BUFFER_BIT |
            (d.gl_stencil > 0 ? GL_STENCIL_BUFFER_BIT : 0));
    glGetError();   // clearing a missing accumulation buffer is harmless

    gl_detect_caps();
    GLenum glew = glewInit();
    if (glew != GLEW_OK)
        dkernel_error("GLEW INIT failed: %s", (const char *)glewGetErrorString(glew));
    if (d.gl_info)
        gl_print_driver_info();
    gl_default_state();

    if (d.gl_rttWidth < d.gl_width || d.gl_rttHeight < d.gl_height)
        d.gl_lowquality = 1;
    viewport_update();
    screen_aspect = d.gl_panoramic ? 16.0f / 9.0f : 4.0f / 3.0f;
    rtt_create();
}

bool video_is_open()
{
    return video_open;
}

void video_shutdown()
{
    if (!video_open)
        return;
    video_open = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void frame_begin(int clear)
{
    const demo_state_t &d = demo_state;
    if (d.gl_lowquality)
        glViewport(0, 0, d.gl_rttWidth, d.gl_rttHeight);
    else
        glViewport(screen_viewport.x, screen_viewport.y, screen_viewport.width, screen_viewport.height);
    if (clear)
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | (d.gl_stencil > 0 ? GL_STENCIL_BUFFER_BIT : 0));
    gl_default_state();
}

void frame_end()
{
    const demo_state_t &d = demo_state;
    const screen_viewport_t &v = screen_viewport;
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
        dkernel_warning("Error in OpenGL: %s", gl_error_text(err));

    if (d.gl_lowquality) {
        tex_bind(screen_tex);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, d.gl_rttWidth, d.gl_rttHeight);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (d.gl_panoramic)
            glViewport(0, (int)((float)(d.gl_height - v.band_height) * 0.5f), d.gl_width, v.band_height);
        else
            glViewport(0, 0, d.gl_width, d.gl_height);
        // The scene's depth values are still in the buffer; the stretched
        // picture must not be cut by them.
        glDisable(GL_DEPTH_TEST);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(1, 0);
        glVertex2f(1, 0);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(0, 1);
        glEnd();
        glEnable(GL_DEPTH_TEST);
        return;
    }

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, d.gl_width, 0, d.gl_height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, d.gl_width, d.gl_height);
    if (d.gl_panoramic) {
        glDisable(GL_TEXTURE_2D);
        if (d.debug)
            glColor4f(1, 1, 1, 0);
        else
            glColor4f(0, 0, 0, 0);
        // Through the pixel centres, so each line covers exactly its row.
        glBegin(GL_LINES);
        glVertex2f(0, (float)(v.y - 1) + 0.5f);
        glVertex2f((float)v.width, (float)(v.y - 1) + 0.5f);
        glVertex2f(0, (float)(v.y + v.height) + 0.5f);
        glVertex2f((float)v.width, (float)(v.y + v.height) + 0.5f);
        glEnd();
        glEnable(GL_TEXTURE_2D);
    }
}

void frame_present()
{
    glFlush();
    SDL_GL_SwapBuffers();
}
