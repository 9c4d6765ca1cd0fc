// The particle section types: "particleMatrix2" (formula-driven particles born
// at the vertices of a model, drawn as sprites from a render buffer) and
// "particleTex" (a picture exploded into one sprite per bright pixel).
#pragma once

#include "gfx/texture.h"
#include "models/model.h"
#include "sections/objects.h"
#include "sections/sprites.h"

#include <cstdint>
#include <memory>
#include <vector>

// A particleMatrix2 list never holds more particles than this. At the limit a
// birth takes the place of a particle that has died; with none dead the
// births are dropped, with a warning once per section.
constexpr size_t PARTICLE_MAX = 1000000;

struct particle {
    double x0, y0, z0;          // birth position
    double x, y, z;             // current position
    double rx, ry, rz;          // degrees about the emitter's origin
    double red, green, blue, alpha;
    double size;
    double life;                // alive while >= 0, drawn while > 0
    double birth;               // run_time at birth
};

// A particle's fields, in the order of `particle`.
enum particle_field : int {
    PF_X0, PF_Y0, PF_Z0, PF_X, PF_Y, PF_Z, PF_RX, PF_RY, PF_RZ, PF_RED, PF_GREEN, PF_BLUE, PF_ALPHA, PF_SIZE,
    PF_LIFE, PF_BIRTH, PARTICLE_FIELDS
};

// The particles as one array per field, in birth order (the dead stay in
// it): the update formula runs over the arrays themselves, a block of
// particles at a time.
class particle_list {
public:
    size_t size() const { return fields_[0].size(); }
    bool empty() const { return fields_[0].empty(); }
    void clear();
    void push_back(const particle &p);
    void set(size_t i, const particle &p);
    particle operator[](size_t i) const;   // a copy of particle i
    double *field(particle_field f) { return fields_[f].data(); }
    const double *field(particle_field f) const { return fields_[f].data(); }

private:
    std::vector<double> fields_[PARTICLE_FIELDS];
};

// The update formula's inputs and outputs, in the order they are read.
enum particle_input : int { IN_PX, IN_PY, IN_PZ, IN_PX0, IN_PY0, IN_PZ0, IN_N, IN_R, IN_AGE, PARTICLE_INPUTS };
constexpr int PARTICLE_OUTPUTS = 12;   // red green blue alpha x y z rx ry rz size life

struct particle_system_vars {
    model_ref emitter;
    particle_list particles;
    std::vector<uint32_t> dead;        // places of dead particles, reused at the limit
    int buffer = 0;                    // render buffer of the sprite
    int depth_mode = 1;
    expression generate_formula, update_formula;
    object_transform place;
    bool placed = false;   // this frame's placement evaluated
    bool generate_usable = false, update_usable = false;
    float carry = 0;
    bool first_frame = true;
    bool warned_limit = false;
    float sprite_u = 1, sprite_v = 1;

    // cells bound once after compiling
    const double *rate = nullptr, *initial = nullptr;
    double *count = nullptr;
    double *input[PARTICLE_INPUTS] = {};
    const double *output[PARTICLE_OUTPUTS] = {};   // null: the formula never names it

    // The update runs over the live particles a chunk at a time: their
    // inputs gathered into arrays, the outputs the formula names read back.
    expression_items update_items;
    int named_inputs[PARTICLE_INPUTS] = {};             // the inputs the formula names, bound in this order
    int named_input_count = 0;
    std::vector<uint32_t> live;                          // places of the chunk's particles
    std::vector<double> in_values[PARTICLE_INPUTS];
    std::vector<double> out_values[PARTICLE_OUTPUTS];

    std::vector<sprite_vertex> vertices;   // one frame's quads, kept to be filled again
};

// Particles the generation step makes from `n` (this frame's share, before
// the carry), updating the carry as particleMatrix2 does.
long particle_births(double n, float *carry);

struct image_particle {
    float x, y, z;
    float dx, dy, dz;
    uint16_t column, row;
    uint8_t colour[3];          // red, green, blue
    uint8_t alpha;
};
static_assert(sizeof(image_particle) == 32, "an image particle is 32 bytes");

struct image_particle_vars {
    std::vector<image_particle> particles;
    texture_ref image, sprite;
    float sprite_size = 0;
    float half_width = 0, half_height = 0;
    float x_scale = 0, y_scale = 0;
    std::vector<sprite_vertex> vertices;
};

void particle_matrix2_load();
void particle_matrix2_init();
void particle_matrix2_advance();
void particle_matrix2_run();
section_carry particle_matrix2_carry(const section *s);
void particle_matrix2_end();
void particle_matrix2_release();
void particle_tex_load();
void particle_tex_run();
void particle_tex_release();
