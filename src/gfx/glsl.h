// GLSL programs: a vertex and a fragment shader from files, compiled and
// linked once, in a table of slots counted by their users.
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
    int refs = 1;                    // users holding the slot; the last release frees it
};

// Written only by this module: a slot is null while free; shader_count is
// one past the highest slot in use.
extern shader_slot *shader_table[SHADER_SLOTS];
extern int shader_count;

// The slot's record, or null for -1 or a free slot.
shader_slot *glsl_get(int slot);
// One user fewer; the last deletes the program and frees the slot.
void glsl_release(int slot);

int glslshad_init();
int glsl_load(const char *vertex_file, const char *fragment_file);
void glslshad_upload(int slot);
void glsl_use(int slot);
void glsl_use_reset();
int glsl_uniform(int slot, const char *name);
