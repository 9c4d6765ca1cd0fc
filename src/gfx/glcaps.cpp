// Driver probing and the default GL state. The window-system extension string
// is GLX's; the report keeps its original wording.
#include "gfx/glcaps.h"

#include "gfx/video.h"
#include "core/demo.h"
#include "core/messages.h"
#include "platform/platform.h"

#include <GL/glu.h>
#include <GL/glx.h>

#include <cstdio>
#include <cstring>
#include <string>

// Asks the current GL context for its limits and extensions, records the answers in gl_caps, and
// puts GL into a known starting state. gl_detect_caps comes first: it fetches the entry points and
// sets the flags that gl_print_driver_info and gl_default_state read. Extension tests go through
// gl_has_extension, which looks at the GLX string as well once detection has found a display. A GL
// context must be current for all of this, since the strings, limits and state belong to it.
gl_caps_t gl_caps;
// These stay null until gl_detect_caps finds the matching extension. Test the flag in gl_caps
// before calling through one: multitexture can be 0 while some of its pointers are set.
PFNGLACTIVETEXTUREARBPROC gl_active_texture;
PFNGLCLIENTACTIVETEXTUREARBPROC gl_client_active_texture;
PFNGLMULTITEXCOORD2FARBPROC gl_multi_tex_coord2f;
PFNGLMULTITEXCOORD2FVARBPROC gl_multi_tex_coord2fv;
PFNGLMULTITEXCOORD3FVARBPROC gl_multi_tex_coord3fv;
PFNGLBLENDEQUATIONEXTPROC gl_blend_equation;

namespace {

const char separator[] = "============================================================\n";

void *gl_proc(const char *name)
{
    // GLX may return an address even for a function the driver does not support, so a non-null
    // result proves nothing by itself; the callers test the extension name first.
    return (void *)glXGetProcAddressARB((const GLubyte *)name);
}

// The GLX extension string of the current display and screen.
const char *glx_extensions()
{
    // No current display, or no string from GLX, gives an empty string, so callers can search or
    // print the result without a null test.
    Display *dpy = glXGetCurrentDisplay();
    if (!dpy)
        return "";
    const char *s = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    return s ? s : "";
}

const char *yes_no(int flag) { return flag ? "yes" : "no"; }

// Splits at spaces, commas, tabs and newlines and traces one name per line. Runs of separators
// give no empty lines: "a, b" prints two.
void print_tokens(const char *list)
{
    std::string token;
    for (const char *p = list;; p++) {
        // The terminator counts as a separator, so the last name is printed before the loop ends.
        if (*p == '\0' || std::strchr(" ,\t\n", *p)) {
            if (!token.empty())
                dkernel_trace("   %s\n", token.c_str());
            token.clear();
            if (*p == '\0')
                break;
        } else {
            token += *p;
        }
    }
}

} // namespace

const char *gl_error_text(GLenum error)
{
    const GLubyte *s = gluErrorString(error);
    // Codes GLU does not know give null; the fallback keeps the result fit for a %s.
    return s ? (const char *)s : "unknown error";
}

int gl_has_extension(const char *name)
{
    const char *ext = (const char *)glGetString(GL_EXTENSIONS);
    // glGetString returns null when no context is current, hence the test before the search.
    if (ext && std::strstr(ext, name))
        return 1;
    // gl_detect_caps clears this flag at its start and sets it after its last extension test, so
    // its own tests see the GL string alone.
    if (gl_caps.wgl_extensions_string && std::strstr(glx_extensions(), name))
        return 1;
    return 0;
}

void gl_detect_caps()
{
    // Zeroed first because glGetIntegerv leaves its target untouched on an error: a limit the
    // driver does not know then reads 0.
    gl_caps = {};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gl_caps.max_texture_size);
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &gl_caps.texture_units);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &gl_caps.max_color_attachments);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS_ARB, &gl_caps.max_draw_buffers);
    // Unless it is read here, that error would turn up at the next glGetError and be blamed on
    // unrelated calls.
    glGetError();   // a limit this driver does not know leaves an error behind

    if (gl_has_extension("GL_ARB_multitexture")) {
        gl_caps.multitexture = 1;
        gl_active_texture = (PFNGLACTIVETEXTUREARBPROC)gl_proc("glActiveTextureARB");
        gl_client_active_texture = (PFNGLCLIENTACTIVETEXTUREARBPROC)gl_proc("glClientActiveTextureARB");
        gl_multi_tex_coord2f = (PFNGLMULTITEXCOORD2FARBPROC)gl_proc("glMultiTexCoord2fARB");
        gl_multi_tex_coord2fv = (PFNGLMULTITEXCOORD2FVARBPROC)gl_proc("glMultiTexCoord2fvARB");
        // The three-float form is not kept; it merely has to exist for multitexturing to count as
        // present.
        void *coord3f = gl_proc("glMultiTexCoord3fARB");
        gl_multi_tex_coord3fv = (PFNGLMULTITEXCOORD3FVARBPROC)gl_proc("glMultiTexCoord3fvARB");
        if (!gl_active_texture || !gl_client_active_texture || !gl_multi_tex_coord2f || !gl_multi_tex_coord2fv ||
            !coord3f || !gl_multi_tex_coord3fv)
            gl_caps.multitexture = 0;
    }
    // Needs all four extensions, the assembly-style programs as well as the GLSL shader objects;
    // one missing turns shaders off.
    gl_caps.shaders = gl_has_extension("GL_ARB_vertex_program") && gl_has_extension("GL_ARB_vertex_shader") &&
                      gl_has_extension("GL_ARB_fragment_program") && gl_has_extension("GL_ARB_fragment_shader");
    gl_caps.multisample = gl_has_extension("GL_ARB_multisample");
    gl_caps.texture_compression =
        gl_has_extension("GL_ARB_texture_compression") && gl_proc("glCompressedTexImage2DARB");
    gl_caps.cube_map = gl_has_extension("GL_ARB_texture_cube_map");
    gl_caps.env_add = gl_has_extension("GL_ARB_texture_env_add");
    gl_caps.env_combine = gl_has_extension("GL_ARB_texture_env_combine");
    gl_caps.env_dot3 = gl_has_extension("GL_ARB_texture_env_dot3");
    gl_caps.anisotropic = gl_has_extension("GL_EXT_texture_filter_anisotropic");
    // The lock functions are looked up as a check and their addresses dropped.
    gl_caps.compiled_vertex_array = gl_has_extension("GL_EXT_compiled_vertex_array") &&
                                    gl_proc("glLockArraysEXT") && gl_proc("glUnlockArraysEXT");
    if (gl_has_extension("GL_EXT_blend_subtract")) {
        gl_blend_equation = (PFNGLBLENDEQUATIONEXTPROC)gl_proc("glBlendEquationEXT");
        // The flag follows the pointer, so a set blend_subtract means gl_blend_equation can be
        // called.
        gl_caps.blend_subtract = gl_blend_equation != nullptr;
    }
    gl_caps.generate_mipmap = gl_has_extension("GL_SGIS_generate_mipmap");
    // GLX's own extension string stands in for the window system's; it can
    // be read whenever a GLX context is current.
    Display *dpy = glXGetCurrentDisplay();
    // Despite the field's name this records that a GLX display is current. From here on
    // gl_has_extension searches the GLX string too.
    gl_caps.wgl_extensions_string = dpy != nullptr;
    // Pbuffers come with GLX 1.3; nothing here ever makes one.
    int glx_major = 0, glx_minor = 0;
    // True for 1.3, 1.4 and any 2.x, false for 1.2. If the query fails, the flag keeps the 0 from
    // the reset above.
    if (dpy && glXQueryVersion(dpy, &glx_major, &glx_minor))
        gl_caps.pbuffer = glx_major > 1 || (glx_major == 1 && glx_minor >= 3);

    if (demo_state.debug) {
        dkernel_trace("\n%s", separator);
        dkernel_trace("Maximum texture size: %d\n", gl_caps.max_texture_size);
        dkernel_trace("Number of TUs: %d\n", gl_caps.texture_units);
        dkernel_trace("Maximum Color Attachments (buffers): %d\n", gl_caps.max_color_attachments);
        dkernel_trace("Max draw buffers: %d\n", gl_caps.max_draw_buffers);
        dkernel_trace("\n%s", separator);
        dkernel_trace("GL_ARB_multitexture: %s\n", yes_no(gl_caps.multitexture));
        dkernel_trace("GL_ARB_vertex/program: %s\n", yes_no(gl_caps.shaders));
        dkernel_trace("GL_ARB_multisample: %s\n", yes_no(gl_caps.multisample));
        dkernel_trace("GL_ARB_texture_compression: %s\n", yes_no(gl_caps.texture_compression));
        dkernel_trace("GL_ARB_texture_cube_map: %s\n", yes_no(gl_caps.cube_map));
        dkernel_trace("GL_ARB_texture_env_add: %s\n", yes_no(gl_caps.env_add));
        dkernel_trace("GL_ARB_texture_env_combine: %s\n", yes_no(gl_caps.env_combine));
        dkernel_trace("GL_ARB_texture_env_dot3: %s\n", yes_no(gl_caps.env_dot3));
        dkernel_trace("GL_EXT_texture_filter_anisotropic: %s\n", yes_no(gl_caps.anisotropic));
        dkernel_trace("GL_EXT_compiled_vertex_array: %s\n", yes_no(gl_caps.compiled_vertex_array));
        dkernel_trace("GL_EXT_blend_subtract: %s\n", yes_no(gl_caps.blend_subtract));
        dkernel_trace("GL_SGIS_generate_mipmap: %s\n", yes_no(gl_caps.generate_mipmap));
        dkernel_trace("WGL_EXT_extensions_string: %s\n", yes_no(gl_caps.wgl_extensions_string));
        dkernel_trace("WGL_ARB_pbuffer... : %s\n", yes_no(gl_caps.pbuffer));
    }

    // These six are required. Multisampling, texture compression, dot3, anisotropic filtering and
    // compiled vertex arrays are recorded without complaint when absent, and missing shaders lead
    // to a message and a warning below.
    if (!gl_caps.multitexture || !gl_caps.cube_map || !gl_caps.env_add || !gl_caps.env_combine ||
        !gl_caps.blend_subtract || !gl_caps.generate_mipmap)
        dkernel_error("Required extension not available. OpenGL 1.5 required");
    if (!gl_caps.shaders) {
        message_box("GLSL shader support not available",
                    "Pixel shader 2.0 support not available.\n"
                    "The demo will run with disabled shaders, so aome scenes may appear badly.");
        dkernel_warning("Vertex/Pixel shader support not available, running demo with disabled shaders.");
    }
}

// Call after gl_detect_caps: before it the flag tested at the end is still 0 and the GLX list
// stays empty.
void gl_print_driver_info()
{
    dkernel_trace("\n%sOpenGL driver information\n", separator);
    dkernel_trace("vendor: %s\n", (const char *)glGetString(GL_VENDOR));
    dkernel_trace("renderer: %s\n", (const char *)glGetString(GL_RENDERER));
    dkernel_trace("version: %s\n", (const char *)glGetString(GL_VERSION));
    std::printf("standard extensions:\n");
    std::fflush(stdout);
    const char *ext = (const char *)glGetString(GL_EXTENSIONS);
    print_tokens(ext ? ext : "");
    dkernel_trace("WGL extensions:\n");
    if (gl_caps.wgl_extensions_string)
        print_tokens(glx_extensions());
}

void gl_default_state()
{
    // Reads off an error left by earlier code, so that the check at the end speaks for the calls
    // made here. Outside debug mode it is dropped silently.
    GLenum err = glGetError();
    if (err != GL_NO_ERROR && demo_state.debug)
        dkernel_warning("Error before init OpenGL state: %s", gl_error_text(err));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_CULL_FACE);
    // The 2D helpers count on this default: the debug axes and the error box switch texturing off
    // and then on again without asking what it was.
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Each primitive takes a single colour, for a quad that of its last vertex; code that wants
    // colours blended between vertices must select GL_SMOOTH itself.
    glShadeModel(GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    // Less-or-equal, so a second pass over the same geometry, at equal depth, is still drawn.
    glDepthFunc(GL_LEQUAL);
    // Takes both the user's setting and the driver's support; enabling an unknown capability would
    // raise an error that the check below reports.
    if (demo_state.gl_multisampling && gl_caps.multisample)
        glEnable(GL_MULTISAMPLE_ARB);
    err = glGetError();
    if (err != GL_NO_ERROR)
        dkernel_error("Error setting OpenGL default state: %s", gl_error_text(err));
    // Comes after the check, so an error raised in there is not reported as one of the default
    // state.
    viewport_update();
}
