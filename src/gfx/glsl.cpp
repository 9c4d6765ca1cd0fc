// Shader slots, compiling and linking, and the two shader section types.
// Without shader support in the driver both types do nothing.
#include "gfx/glsl.h"

#include "expr/driver.h"
#include "gfx/glcaps.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "kernel/demo.h"
#include "kernel/files.h"
#include "kernel/messages.h"
#include "kernel/section.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

shader_slot *shader_table[SHADER_SLOTS];
int shader_count;

namespace {

GLhandleARB used_program = (GLhandleARB)-1;

struct value_uniform {
    char name[SHADER_NAME_SIZE];
    int location;
    std::string text;
    std::unique_ptr<expression> expr;
    double values[4];
};

struct sampler_uniform {
    char name[SHADER_NAME_SIZE];
    int location;
    int texture;
};

// The private data of a "glslshaderbind" section.
struct shader_bind_vars {
    int shader = -1;
    std::vector<value_uniform> floats, vec3s, vec4s;
    std::vector<sampler_uniform> samplers, cubes;
};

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
    GLint value = 0;
    glGetObjectParameterivARB(object, what, &value);
    return value;
}

// The definitions' limit: each table holds at most MAX_SHADER_VARS - 1.
template <class T> T *next_entry(std::vector<T> &table)
{
    if ((int)table.size() >= MAX_SHADER_VARS - 1) {
        section_error("Too many variables! MAX_SHADER_VARS reached!! you need to recompile the engine or use less "
                      "variables!");
        return nullptr;
    }
    table.emplace_back();
    return &table.back();
}

void copy_name(char *dst, const char *src)
{
    std::snprintf(dst, SHADER_NAME_SIZE, "%s", src);
}

} // namespace

int glslshad_init()
{
    if (shader_count >= SHADER_SLOTS) {
        dkernel_error("glslshad_init: Too many GLSL shaders (limited to %d)", SHADER_SLOTS);
        return -1;
    }
    shader_table[shader_count] = new shader_slot;
    return shader_count++;
}

int glsl_load(const char *vertex_file, const char *fragment_file)
{
    if (demo_state.play_state == PLAY_LOADING)
        for (int i = 0; i < shader_count; i++)
            if (strcasecmp(shader_table[i]->vertex_file.c_str(), vertex_file) == 0 &&
                strcasecmp(shader_table[i]->fragment_file.c_str(), fragment_file) == 0)
                return i;
    long vs_size = 0, fs_size = 0;
    char *vs = loadFile(vertex_file, &vs_size);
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
    s->vertex_source = vs;
    s->fragment_source = fs;
    s->vertex_length = (int)vs_size;
    s->fragment_length = (int)fs_size;
    return slot;
}

void glslshad_upload(int slot)
{
    if (slot < 0 || slot >= shader_count)
        return;
    shader_slot *s = shader_table[slot];
    s->vertex_shader = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    s->fragment_shader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    const GLcharARB *vs = s->vertex_source, *fs = s->fragment_source;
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
            glsl_use_reset();
        } else {
            int length = object_param(s->program, GL_OBJECT_INFO_LOG_LENGTH_ARB);
            if (length > 1)
                dkernel_error("GLSL: Error Linking Shaders [v:'%s'] [f: '%s'] : %s", s->vertex_file.c_str(),
                              s->fragment_file.c_str(), info_log(s->program, length).c_str());
        }
        return;
    }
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
    if (slot < 0 || slot >= shader_count)
        return;
    GLhandleARB program = shader_table[slot]->program;
    if (program == (GLhandleARB)-1 || program == used_program)
        return;
    glUseProgramObjectARB(program);
    used_program = program;
}

void glsl_use_reset()
{
    used_program = (GLhandleARB)-1;
}

int glsl_uniform(int slot, const char *name)
{
    if (slot < 0 || slot >= shader_count || shader_table[slot]->program == (GLhandleARB)-1)
        return -1;
    const shader_slot *s = shader_table[slot];
    int location = glGetUniformLocationARB(s->program, name);
    if (location == -1)
        dkernel_error("GLSL: UNIFORM variable [%s] not found in shaders! Check shaders: Vert [%s] and Frag [%s]",
                      name, s->vertex_file.c_str(), s->fragment_file.c_str());
    return location;
}

void glsl_bind_load()
{
    if (!gl_caps.shaders)
        return;
    section *sec = demo_state.current_section;
    if (sec->string_count < 2) {
        section_error("At least 2 strings are needed: vertex and fragment shader files");
        return;
    }
    shader_bind_vars *v = new shader_bind_vars;
    v->shader = glsl_load(sec->strings[0].c_str(), sec->strings[1].c_str());
    glslshad_upload(v->shader);
    glsl_use(v->shader);
    for (int i = 2; i < sec->string_count; i++) {
        char type[256] = "", name[256] = "", value[256] = "";
        std::sscanf(sec->strings[i].c_str(), "%255s %255s %255s", type, name, value);
        dkernel_trace("glslshaderbind: string_type [%s], string_name [%s], string_value [%s]", type, name, value);
        const bool is_float = std::strcmp(type, "float") == 0, is_vec3 = std::strcmp(type, "vec3") == 0,
                   is_vec4 = std::strcmp(type, "vec4") == 0;
        const bool is_2d = std::strcmp(type, "sampler2D") == 0, is_cube = std::strcmp(type, "samplerCube") == 0;
        if (is_float || is_vec3 || is_vec4) {
            value_uniform *u = next_entry(is_float ? v->floats : is_vec3 ? v->vec3s : v->vec4s);
            if (!u)
                continue;
            copy_name(u->name, name);
            u->text = value;
            u->location = glsl_uniform(v->shader, name);
            u->expr = std::make_unique<expression>();
            u->expr->text = value;
            initExpression(u->expr.get());
        } else if (is_2d || is_cube) {
            sampler_uniform *u = next_entry(is_2d ? v->samplers : v->cubes);
            if (!u)
                continue;
            copy_name(u->name, name);
            u->texture = -1;
            if (std::strncmp(value, "rtt", 3) == 0) {
                if (value[3] >= '0' && value[3] <= '9')
                    u->texture = rtt_buffer[value[3] - '0'];
                else if (is_2d)
                    section_error("sampler2D buffer not correct, it should be 'rttX', where X=>0 and X<=%d, you "
                                  "choosed: %s",
                                  RTT_BUFFERS - 1, value);
                else
                    section_error("SamplerCube buffer not correct, it should be 'rttX', where X=>0 and X<=%d, you "
                                  "choosed: %s",
                                  RTT_BUFFERS - 1, value);
            } else {
                u->texture = tex_load_flagged(value, TEX_NO_MIPMAP);
            }
            u->location = glsl_uniform(v->shader, name);
        }
    }
    glsl_use_reset();
    glUseProgramObjectARB(0);
    sec->vars = v;
}

void glsl_bind_run()
{
    if (!gl_caps.shaders)
        return;
    section *sec = demo_state.current_section;
    shader_bind_vars *v = static_cast<shader_bind_vars *>(sec->vars);
    if (!v || v->shader < 0)
        return;
    glsl_use(v->shader);
    struct table {
        std::vector<value_uniform> *entries;
        int size;
        const char *message;
    } tables[] = {
        {&v->floats, 1, "glslshaderbind: [vfloat] Expression evaluation Error (%d): %s"},
        {&v->vec3s, 3, "glslshaderbind: [vec3] Expression evaluation Error (%d): %s"},
        {&v->vec4s, 4, "glslshaderbind: [vec4] Expression evaluation Error (%d): %s"},
    };
    static const char *const outputs[4] = {"v1", "v2", "v3", "v4"};
    for (const table &t : tables)
        for (value_uniform &u : *t.entries) {
            if (u.location < 0)
                continue;
            expression_set_engine_vars(u.expr.get());
            if (int err = expression_evaluate(u.expr.get())) {
                section_error(t.message, err, u.text.c_str());
                continue;
            }
            for (int k = 0; k < t.size; k++)
                value_list_get(u.expr->variables, outputs[k], &u.values[k]);
            if (t.size == 1)
                glUniform1fARB(u.location, (float)u.values[0]);
            else if (t.size == 3)
                glUniform3fARB(u.location, (float)u.values[0], (float)u.values[1], (float)u.values[2]);
            else
                glUniform4fARB(u.location, (float)u.values[0], (float)u.values[1], (float)u.values[2],
                               (float)u.values[3]);
        }
    bool bound = false;
    for (std::vector<sampler_uniform> *samplers : {&v->samplers, &v->cubes})
        for (int i = (int)samplers->size() - 1; i >= 0; i--) {
            const sampler_uniform &u = (*samplers)[(size_t)i];
            if (u.location < 0)
                continue;
            gl_active_texture(GL_TEXTURE0_ARB + i);
            tex_bind_invalidate();
            tex_bind(u.texture);
            glUniform1iARB(u.location, i);
            bound = true;
        }
    if (bound) {
        gl_active_texture(GL_TEXTURE0_ARB);
        tex_bind_invalidate();
    }
}

void glsl_unbind_run()
{
    if (!gl_caps.shaders)
        return;
    glsl_use_reset();
    glUseProgramObjectARB(0);
}
