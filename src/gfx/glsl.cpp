// Shader slots: sources read from files, compiled and linked once, counted by
// the sections that use them; the last release deletes the program.
#include "gfx/glsl.h"

#include "gfx/glcaps.h"
#include "core/demo.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/slots.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Keeps GLSL programs in a table of counted slots. glsl_load reads the two sources or shares a
// slot that already has them, glslshad_upload turns them into a linked program, glsl_use makes it
// current and glsl_uniform looks up its variables; a glsl_release is due for every load. A handle
// of -1 marks an object not yet created, and the later steps test for it. used_program remembers
// the last program bound here, so that binding it again costs no GL call.
shader_slot *shader_table[SHADER_SLOTS];
int shader_count;

namespace {

// -1 means "not known", so the next glsl_use binds whatever it is given. It differs from 0, which
// is GL's handle for no program.
GLhandleARB used_program = (GLhandleARB)-1;

// The length GL reports counts the terminating NUL, while written does not, so the resize cuts the
// padding off: a length of 41 gives a string of 40.
std::string info_log(GLhandleARB object, int length)
{
    std::string log((size_t)length, '\0');
    GLsizei written = 0;
    glGetInfoLogARB(object, length, &written, log.data());
    log.resize((size_t)written);
    return log;
}

int object_param(GLhandleARB object, GLenum what)
{
    // Starts at 0 so that a query that fails reads as "not compiled", "not linked" or "no log".
    GLint value = 0;
    glGetObjectParameterivARB(object, what, &value);
    return value;
}

} // namespace

int glslshad_init()
{
    int slot = slot_take(shader_table, shader_count);
    if (slot < 0)
        dkernel_error("glslshad_init: Too many GLSL shaders (limited to %d)", SHADER_SLOTS);
    return slot;
}

shader_slot *glsl_get(int slot)
{
    return slot_get(shader_table, shader_count, slot);
}

void glsl_release(int slot)
{
    shader_slot *s = glsl_get(slot);
    // Null and free slots are ignored; otherwise one user is taken off, and the rest runs when
    // none is left.
    if (!s || --s->refs > 0)
        return;
    if (s->program != (GLhandleARB)-1) {
        // GL puts off deleting a program that is in use, so it is unbound first. The remembered
        // handle must go as well: GL may give the same number to a later program, which glsl_use
        // would then take for already bound.
        if (s->program == used_program) {
            glUseProgramObjectARB(0);
            glsl_use_reset();
        }
        glDeleteObjectARB(s->program);
    }
    if (s->vertex_shader != (GLhandleARB)-1)
        glDeleteObjectARB(s->vertex_shader);
    if (s->fragment_shader != (GLhandleARB)-1)
        glDeleteObjectARB(s->fragment_shader);
    delete[] s->vertex_source;
    delete[] s->fragment_source;
    slot_free(shader_table, shader_count, slot);
}

int glsl_load(const char *vertex_file, const char *fragment_file)
{
    // Sharing happens in the loading state alone; at other times each call makes a slot of its
    // own. Both names must match, ignoring case, and every hit adds a user who owes a release. The
    // null test skips free slots below shader_count.
    if (demo_state.play_state == PLAY_LOADING)
        for (int i = 0; i < shader_count; i++)
            if (shader_table[i] && strcasecmp(shader_table[i]->vertex_file.c_str(), vertex_file) == 0 &&
                strcasecmp(shader_table[i]->fragment_file.c_str(), fragment_file) == 0) {
                shader_table[i]->refs++;
                return i;
            }
    long vs_size = 0, fs_size = 0;
    char *vs = loadFile(vertex_file, &vs_size);
    // Each failure from here on frees what was read so far and returns -1, which the other
    // functions accept as "no shader".
    if (!vs)
        return -1;
    char *fs = loadFile(fragment_file, &fs_size);
    if (!fs) {
        delete[] vs;
        return -1;
    }
    int slot = glslshad_init();
    if (slot < 0) {
        delete[] vs;
        delete[] fs;
        return -1;
    }
    shader_slot *s = shader_table[slot];
    s->vertex_file = vertex_file;
    s->fragment_file = fragment_file;
    // The slot owns both buffers from here; glsl_release deletes them.
    s->vertex_source = vs;
    s->fragment_source = fs;
    s->vertex_length = (int)vs_size;
    s->fragment_length = (int)fs_size;
    return slot;
}

void glslshad_upload(int slot)
{
    shader_slot *s = glsl_get(slot);
    // A slot shared while loading is compiled by its first user only.
    if (!s || s->vertex_shader != (GLhandleARB)-1)
        return;
    s->vertex_shader = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    s->fragment_shader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    const GLcharARB *vs = s->vertex_source, *fs = s->fragment_source;
    // Explicit lengths: GL takes that many characters and does not look for the terminator.
    glShaderSourceARB(s->vertex_shader, 1, &vs, &s->vertex_length);
    glShaderSourceARB(s->fragment_shader, 1, &fs, &s->fragment_length);
    glCompileShaderARB(s->vertex_shader);
    glCompileShaderARB(s->fragment_shader);
    const bool vs_ok = object_param(s->vertex_shader, GL_OBJECT_COMPILE_STATUS_ARB);
    const bool fs_ok = object_param(s->fragment_shader, GL_OBJECT_COMPILE_STATUS_ARB);
    if (vs_ok && fs_ok) {
        s->program = glCreateProgramObjectARB();
        glAttachObjectARB(s->program, s->vertex_shader);
        glAttachObjectARB(s->program, s->fragment_shader);
        glLinkProgramARB(s->program);
        if (object_param(s->program, GL_OBJECT_LINK_STATUS_ARB)) {
            // Forgets the remembered program, so the next glsl_use is certain to bind.
            glsl_use_reset();
        } else {
            int length = object_param(s->program, GL_OBJECT_INFO_LOG_LENGTH_ARB);
            if (length > 1)
                dkernel_error("GLSL: Error Linking Shaders [v:'%s'] [f: '%s'] : %s", s->vertex_file.c_str(),
                              s->fragment_file.c_str(), info_log(s->program, length).c_str());
        }
        return;
    }
    // Reached when either shader failed to compile. The program stays -1, so glsl_use skips the
    // slot and glsl_uniform returns -1. A log length of 1 is just the terminator, so logs with
    // text alone are reported.
    int vs_length = object_param(s->vertex_shader, GL_OBJECT_INFO_LOG_LENGTH_ARB);
    int fs_length = object_param(s->fragment_shader, GL_OBJECT_INFO_LOG_LENGTH_ARB);
    if (vs_length > 1)
        dkernel_error("glslshad_upload: Error compiling Vertex Shader '%s': %s", s->vertex_file.c_str(),
                      info_log(s->vertex_shader, vs_length).c_str());
    if (fs_length > 1)
        dkernel_error("glslshad_upload: Error compiling Fragment Shader '%s': %s", s->fragment_file.c_str(),
                      info_log(s->fragment_shader, fs_length).c_str());
}

void glsl_use(int slot)
{
    const shader_slot *s = glsl_get(slot);
    if (!s)
        return;
    GLhandleARB program = s->program;
    // For a slot without a program the one bound before stays current.
    if (program == (GLhandleARB)-1 || program == used_program)
        return;
    glUseProgramObjectARB(program);
    used_program = program;
}

// Changes nothing in GL, it just drops the memory. Code that calls glUseProgramObjectARB directly
// must call this, or glsl_use may skip a bind that is needed.
void glsl_use_reset()
{
    used_program = (GLhandleARB)-1;
}

int glsl_uniform(int slot, const char *name)
{
    const shader_slot *s = glsl_get(slot);
    if (!s || s->program == (GLhandleARB)-1)
        return -1;
    int location = glGetUniformLocationARB(s->program, name);
    // Linkers drop uniforms that do not affect the output, so a variable that is declared but
    // unused is reported here too. GL ignores values set at location -1, so the result can be
    // passed on.
    if (location == -1)
        dkernel_error("GLSL: UNIFORM variable [%s] not found in shaders! Check shaders: Vert [%s] and Frag [%s]",
                      name, s->vertex_file.c_str(), s->fragment_file.c_str());
    return location;
}
