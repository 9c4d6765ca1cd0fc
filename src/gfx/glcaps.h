// What the OpenGL driver offers, probed once at start-up, and the default GL
// state that every frame starts from.
#pragma once

#include <GL/glew.h>

#include <cstdint>

struct gl_caps_t {
    int max_texture_size;
    int texture_units;
    int max_color_attachments;
    int max_draw_buffers;
    uint8_t multitexture;
    uint8_t multisample;
    uint8_t texture_compression;
    uint8_t cube_map;
    uint8_t env_add;
    uint8_t env_combine;
    uint8_t env_dot3;
    uint8_t shaders;
    uint8_t anisotropic;
    uint8_t compiled_vertex_array;
    uint8_t blend_subtract;
    uint8_t generate_mipmap;
    uint8_t wgl_extensions_string;   // the window system's (GLX) extension string
    uint8_t pbuffer;
};

// Filled once by gl_detect_caps, read-only afterwards.
extern gl_caps_t gl_caps;

// Entry points fetched by the detection itself (before GLEW starts).
extern PFNGLACTIVETEXTUREARBPROC gl_active_texture;
extern PFNGLCLIENTACTIVETEXTUREARBPROC gl_client_active_texture;
extern PFNGLMULTITEXCOORD2FARBPROC gl_multi_tex_coord2f;
extern PFNGLMULTITEXCOORD2FVARBPROC gl_multi_tex_coord2fv;
extern PFNGLMULTITEXCOORD3FVARBPROC gl_multi_tex_coord3fv;
extern PFNGLBLENDEQUATIONEXTPROC gl_blend_equation;

// A plain substring test over the GL extension string, then the window
// system's once gl_caps.wgl_extensions_string is set.
int gl_has_extension(const char *name);
void gl_detect_caps();
void gl_print_driver_info();
void gl_default_state();

// Text of a GL error code, as gluErrorString gives it.
const char *gl_error_text(GLenum error);
