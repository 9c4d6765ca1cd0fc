// GLSL programs (a vertex and a fragment shader from files, compiled and
// linked once while loading) and the shader sections: "glslshaderbind" makes
// a program current and feeds its uniforms from formulas and textures every
// frame, "glslshaderunbind" returns to fixed-function drawing.
#pragma once

#include <GL/glew.h>

#include <string>

constexpr int SHADER_SLOTS = 256;
constexpr int MAX_SHADER_VARS = 128;
constexpr int SHADER_NAME_SIZE = 128;

struct shader_slot {
    std::string vertex_file;
    char *vertex_source = nullptr;   // whole file, NUL-terminated
    int vertex_length = 0;
    std::string fragment_file;
    char *fragment_source = nullptr;
    int fragment_length = 0;
    GLhandleARB program = (GLhandleARB)-1;
    GLhandleARB vertex_shader = (GLhandleARB)-1;
    GLhandleARB fragment_shader = (GLhandleARB)-1;
};

extern shader_slot *shader_table[SHADER_SLOTS];
extern int shader_count;

int glslshad_init();
int glsl_load(const char *vertex_file, const char *fragment_file);
void glslshad_upload(int slot);
void glsl_use(int slot);
void glsl_use_reset();
int glsl_uniform(int slot, const char *name);

void glsl_bind_load();
void glsl_bind_run();
void glsl_unbind_run();
