// The shader section types: "glslshaderbind" makes a program current and
// feeds its uniforms from formulas and textures every frame,
// "glslshaderunbind" returns to fixed-function drawing. Without shader
// support in the driver both do nothing.
#include "sections/shaders.h"

#include "core/messages.h"
#include "gfx/glcaps.h"
#include "gfx/glsl.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "sections/formula.h"
#include "sections/toolkit.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Load turns the section's strings into a program and tables of uniforms. Each frame, advance
// evaluates the formulas and stores the results in the entries; run then makes the program
// current, sends the results that succeeded and binds the samplers' textures. The program stays
// current after run, so what is drawn next uses it until glsl_unbind_run or another bind.
// glsl_bind_carry tells the caller which render buffers the 2D samplers read.
constexpr const char *output_names[4] = {"v1", "v2", "v3", "v4"};

struct value_uniform {
    char name[SHADER_NAME_SIZE];
    int location;
    std::string text;
    // The expression sits on the heap, so it keeps its address, and the outputs fetched from it
    // stay good, when a growing table moves its entries.
    std::unique_ptr<expression> expr;
    const double *outputs[4];   // v1 .. v4, bound once after compiling
    double values[4];
    bool evaluated = false;     // this frame's values are good
};

struct sampler_uniform {
    char name[SHADER_NAME_SIZE];
    int location;
    int texture;
    int buffer = -1;            // the render buffer it samples, or -1
    texture_ref owned;          // a picture loaded for this uniform
};

// The private data of a "glslshaderbind" section.
struct shader_bind_vars {
    int shader = -1;
    std::vector<value_uniform> floats, vec3s, vec4s;
    std::vector<sampler_uniform> samplers, cubes;
    ~shader_bind_vars() { glsl_release(shader); }
};

// The definitions' limit: each table holds at most MAX_SHADER_VARS - 1.
template <class T> T *next_entry(std::vector<T> &table)
{
    if ((int)table.size() >= MAX_SHADER_VARS - 1) {
        section_error("Too many variables! MAX_SHADER_VARS reached!! you need to recompile the engine or use less "
                      "variables!");
        return nullptr;
    }
    table.emplace_back();
    // Good until the next entry is added to the same table, which may move them all; load finishes
    // one entry before it asks for another.
    return &table.back();
}

void copy_name(char *dst, const char *src)
{
    std::snprintf(dst, SHADER_NAME_SIZE, "%s", src);
}

} // namespace

void glsl_bind_load()
{
    if (!gl_caps.shaders)
        return;
    section *sec = section_current();
    if (!section_need(sec->string_count >= 2, "At least 2 strings are needed: vertex and fragment shader files"))
        return;
    shader_bind_vars *v = section_vars_set(new shader_bind_vars);
    v->shader = glsl_load(sec->strings[0].c_str(), sec->strings[1].c_str());
    glslshad_upload(v->shader);
    glsl_use(v->shader);
    for (int i = 2; i < sec->string_count; i++) {
        char type[256] = "", name[256] = "", value[256] = "";
        // Strings from 2 on declare one uniform each: type, name, value. A field ends at white
        // space, so a formula is written without spaces: "float k v1 = 2" would leave just "v1" in
        // value. The width 255 leaves room for the closing zero.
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
            // All four outputs are bound whatever the type; advance copies the first one, three or
            // four of them.
            for (int k = 0; k < 4; k++)
                u->outputs[k] = expression_output(u->expr.get(), output_names[k]);
        } else if (is_2d || is_cube) {
            sampler_uniform *u = next_entry(is_2d ? v->samplers : v->cubes);
            if (!u)
                continue;
            copy_name(u->name, name);
            u->texture = -1;
            u->buffer = -1;
            // "rtt2" samples render buffer 2; a value that does not start with "rtt" is loaded as
            // a picture.
            if (std::strncmp(value, "rtt", 3) == 0) {
                if (value[3] >= '0' && value[3] <= '9') {
                    u->buffer = value[3] - '0';
                    u->texture = rtt_buffer[u->buffer];
                }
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
                // The loaded slot is put in owned as well; a render buffer's texture is merely
                // borrowed, so owned is left alone in that branch.
                u->owned.slot = u->texture;
            }
            u->location = glsl_uniform(v->shader, name);
        }
    }
    // The program was current for the load alone; it ends with no program bound.
    glsl_use_reset();
    glUseProgramObjectARB(0);
}

namespace {

struct uniform_table {
    std::vector<value_uniform> *entries;
    int size;
    const char *message;
};

// Pairs each table with the number of values its type takes and its error format, so advance and
// run share one loop over the three. The pointers lead into v and must not outlive it.
std::array<uniform_table, 3> uniform_tables(shader_bind_vars *v)
{
    return {{
        {&v->floats, 1, "glslshaderbind: [vfloat] Expression evaluation Error (%d): %s"},
        {&v->vec3s, 3, "glslshaderbind: [vec3] Expression evaluation Error (%d): %s"},
        {&v->vec4s, 4, "glslshaderbind: [vec4] Expression evaluation Error (%d): %s"},
    }};
}

} // namespace

// The uniforms' formulas, for the draw to hand to the program.
void glsl_bind_advance()
{
    if (!gl_caps.shaders)
        return;
    shader_bind_vars *v = section_vars<shader_bind_vars>();
    if (!v || v->shader < 0)
        return;
    for (const uniform_table &t : uniform_tables(v))
        for (value_uniform &u : *t.entries) {
            // Cleared first, so a formula that fails this frame is not sent. The program then
            // keeps the value it last received, since GL stores uniforms in the program.
            u.evaluated = false;
            if (u.location < 0)
                continue;
            expression_set_engine_vars(u.expr.get());
            if (int err = expression_evaluate(u.expr.get())) {
                section_error(t.message, err, u.text.c_str());
                continue;
            }
            for (int k = 0; k < t.size; k++)
                u.values[k] = *u.outputs[k];
            u.evaluated = true;
        }
}

void glsl_bind_run()
{
    if (!gl_caps.shaders)
        return;
    shader_bind_vars *v = section_vars<shader_bind_vars>();
    if (!v || v->shader < 0)
        return;
    // The glUniform calls below write to the current program, so this has to come first.
    glsl_use(v->shader);
    for (const uniform_table &t : uniform_tables(v))
        for (const value_uniform &u : *t.entries) {
            if (!u.evaluated)
                continue;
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
            // An entry's index in its table is also its texture unit: entry 2 binds on unit 2 and
            // its uniform is set to 2. The remembered binding is dropped after the switch because
            // it described the unit active before.
            gl_active_texture(GL_TEXTURE0_ARB + i);
            tex_bind_invalidate();
            tex_bind(u.texture);
            glUniform1iARB(u.location, i);
            bound = true;
        }
    // Back to unit 0, with the remembered binding dropped once more, so that later binds do not
    // land on a sampler's unit.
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

section_carry glsl_bind_carry(const section *s)
{
    const shader_bind_vars *v = static_cast<const shader_bind_vars *>(s->vars);
    section_carry c{CARRY_SETTINGS, 0, 0};
    // A sampler with a negative location is left out, as run does not bind it. Buffers 0 and 2
    // give reads = 1 + 4 = 5.
    for (const sampler_uniform &u : v->samplers)
        if (u.location >= 0 && u.buffer >= 0) {
            c.kinds |= CARRY_BUFFER_READ;
            c.reads |= 1u << u.buffer;
        }
    return c;
}

void glsl_bind_release() { section_vars_free<shader_bind_vars>(); }
