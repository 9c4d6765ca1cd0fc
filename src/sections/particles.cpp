// Particle sections. particleMatrix2 keeps its particles in one array in
// birth order (the dead stay in place, so a particle's number never changes
// while the section runs), evaluates the update formula once per particle
// through cells bound at load, and draws every live particle in one batch.
// particleTex moves the pixels of a picture between their places and a
// scattered cloud.
#include "sections/particles.h"

#include "core/messages.h"
#include "gfx/draw2d.h"
#include "gfx/rtt.h"
#include "gfx/video.h"
#include "models/model.h"
#include "models/render.h"
#include "sections/toolkit.h"

#include <GL/glew.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>

namespace {

// Indexed by the IN_ constants that update() switches on, so the order of the names must follow
// them.
constexpr const char *input_names[PARTICLE_INPUTS] = {"px", "py", "pz", "px0", "py0", "pz0", "n", "r", "age"};
// Must stay in step with output_fields below, which gives the particle field each of these outputs
// is written to.
constexpr const char *output_names[PARTICLE_OUTPUTS] = {"red", "green", "blue", "alpha", "x",    "y",
                                                        "z",   "rx",    "ry",   "rz",    "size", "life"};

// The low eight bits of a value truncated toward zero (0 for NaN).
uint8_t low_byte(double v)
{
    // The negated test also catches NaN and the infinities, and keeps the value within the range
    // that the cast to long long can hold.
    if (!(std::fabs(v) < 9.0e18))
        return 0;
    // Values beyond a byte wrap instead of being clamped: 300.7 becomes 300, then 44, and -1.5
    // becomes -1, then 255.
    return (uint8_t)((long long)v & 0xFF);
}

} // namespace

long particle_births(double n, float *carry)
{
    n += *carry;
    // A negative or undefined count births nothing and leaves no debt.
    if (!(n > 0)) {
        *carry = 0;
        return 0;
    }
    // The cap keeps the result within a 32-bit long, and the remainder is dropped.
    if (n >= 2e9) {
        *carry = 0;
        return 2000000000;
    }
    const double k = std::trunc(n);
    *carry = (float)(n - k);
    return (long)k;
}

// --- particleMatrix2 ------------------------------------------------------------------

namespace {

// Maps a field number to the struct member it mirrors, so its order must be that of the PF_
// constants. push_back, set and operator[] all copy through it, so a wrong entry would swap two
// values without any error.
constexpr double particle::*particle_members[PARTICLE_FIELDS] = {
    &particle::x0,  &particle::y0,    &particle::z0,   &particle::x,     &particle::y,    &particle::z,
    &particle::rx,  &particle::ry,    &particle::rz,   &particle::red,   &particle::green, &particle::blue,
    &particle::alpha, &particle::size, &particle::life, &particle::birth};

} // namespace

void particle_list::clear()
{
    for (auto &f : fields_)
        f.clear();
}

// Appends to all field arrays together, which keeps their lengths equal; the same index then means
// the same particle in each of them.
void particle_list::push_back(const particle &p)
{
    for (int k = 0; k < PARTICLE_FIELDS; k++)
        fields_[k].push_back(p.*particle_members[k]);
}

// Overwrites an existing place, so i must be below size(); births uses it to reuse a dead
// particle's number.
void particle_list::set(size_t i, const particle &p)
{
    for (int k = 0; k < PARTICLE_FIELDS; k++)
        fields_[k][i] = p.*particle_members[k];
}

// Returns a gathered copy; changing it does not change the list.
particle particle_list::operator[](size_t i) const
{
    particle p;
    for (int k = 0; k < PARTICLE_FIELDS; k++)
        p.*particle_members[k] = fields_[k][i];
    return p;
}

namespace {

void births(section *s, particle_system_vars *d, long k)
{
    // Only the emitter's first object gives birth places. particle_matrix2_load has made sure that
    // it exists and has vertices, so the modulo below cannot divide by zero.
    const model_object &o = d->emitter->objects.front();
    const size_t vertices = o.vertices.size();
    for (long i = 0; i < k; i++) {
        size_t place;
        // The list grows until it holds PARTICLE_MAX places, and only then are places of dead
        // particles taken again, the latest death first. If there are none, the remaining births
        // of this frame are dropped and the warning is given once.
        if (d->particles.size() < PARTICLE_MAX) {
            place = d->particles.size();
        } else if (!d->dead.empty()) {
            place = d->dead.back();
            d->dead.pop_back();
        } else {
            if (!d->warned_limit)
                dkernel_warning("particleMatrix2: section '%s' asks for more than %zu live particles; no more are "
                                "born until some die",
                                s->id, PARTICLE_MAX);
            d->warned_limit = true;
            return;
        }
        const float *v = o.vertices[(size_t)expr_rand15() % vertices].position;
        // Size and life start at 1, so a particle is visible even if the update formula never
        // assigns them. The birth time is the current run time, so its age in this frame's update
        // is 0.
        particle p{};
        p.x0 = p.x = v[0];
        p.y0 = p.y = v[1];
        p.z0 = p.z = v[2];
        p.size = 1;
        p.life = 1;
        p.birth = s->run_time;
        // A place equal to the size means a new entry at the end; otherwise an old one is replaced
        // and the numbers of the others stay the same.
        if (place == d->particles.size())
            d->particles.push_back(p);
        else
            d->particles.set(place, p);
    }
}

void generate(section *s, particle_system_vars *d)
{
    double rate = 0, initial = 0;
    // Both counts stay 0 if the formula did not compile or fails in this frame, so nothing is born
    // then apart from a carried remainder.
    if (d->generate_usable) {
        if (int err = expression_evaluate(&d->generate_formula))
            section_error("particleMatrix2: particles_generate: Expression evaluation Error (%d): %s", err,
                          d->generate_formula.text.c_str());
        else
            rate = *d->rate, initial = *d->initial;
    }
    double n;
    // The first frame uses initialParticles and ignores the rate. Later frames use time: a rate of
    // 100 with a step of 0.016 asks for 1.6, which gives 1 birth and carries 0.6, and the next
    // frame then gets 2.
    if (d->first_frame) {
        n = initial;
        d->first_frame = false;
    } else {
        n = demo_state.time_step * rate;
    }
    births(s, d, particle_births(n, &d->carry));
}

// The particles go through the update formula a chunk at a time. Chunks
// whose particles all live are run over the particle arrays themselves,
// several in one run; one with dead or unborn particles has its live ones
// gathered into arrays first and the outputs the formula names put back.
constexpr size_t UPDATE_CHUNK = 256;
// 4096 particles at most. The n, r and age arrays are sized to this, and the main loop of update()
// must not let a waiting run grow past it.
constexpr size_t UPDATE_RUN = 16 * UPDATE_CHUNK;

// The output fields, in the order of the formula's outputs.
constexpr particle_field output_fields[PARTICLE_OUTPUTS] = {PF_RED, PF_GREEN, PF_BLUE, PF_ALPHA, PF_X,    PF_Y,
                                                            PF_Z,   PF_RX,    PF_RY,   PF_RZ,    PF_SIZE, PF_LIFE};

// Whether any of the m values is below zero (NaN is not), two at a time.
bool any_below_zero(const double *v, size_t m)
{
    size_t j = 0;
#if defined(__SSE2__)
    // The comparison results are collected with OR and tested once after the loop. The loads are
    // unaligned because callers pass addresses in the middle of an array.
    const __m128d zero = _mm_setzero_pd();
    __m128d below = zero;
    for (; j + 2 <= m; j += 2)
        below = _mm_or_pd(below, _mm_cmplt_pd(_mm_loadu_pd(v + j), zero));
    if (_mm_movemask_pd(below))
        return true;
#endif
    // Handles the odd value left after the pairs, or all values when SSE2 is not available.
    for (; j < m; j++)
        if (v[j] < 0)
            return true;
    return false;
}

void update(section *s, particle_system_vars *d)
{
    if (!d->update_usable)
        return;
    // The count given to the formula is the number of places, dead particles included.
    particle_list &list = d->particles;
    *d->count = (double)list.size();
    const double now = s->run_time;
    d->live.resize(UPDATE_CHUNK);
    // (A run reads the fields in place; only the inputs made per particle
    // need a run's room.)
    for (int k = 0; k < PARTICLE_INPUTS; k++)
        d->in_values[k].resize(k == IN_N || k == IN_R || k == IN_AGE ? UPDATE_RUN : UPDATE_CHUNK);
    for (auto &v : d->out_values)
        v.resize(UPDATE_CHUNK);
    // These pointers are taken once for the whole update, which works because nothing is added to
    // or removed from the list until it ends.
    double *x = list.field(PF_X), *y = list.field(PF_Y), *z = list.field(PF_Z);
    const double *x0 = list.field(PF_X0), *y0 = list.field(PF_Y0), *z0 = list.field(PF_Z0);
    double *life = list.field(PF_LIFE);
    const double *birth = list.field(PF_BIRTH);
    double *number = d->in_values[IN_N].data(), *radius = d->in_values[IN_R].data(), *ages = d->in_values[IN_AGE].data();
    uint32_t *live = d->live.data();
    // Collects the fields of the outputs the formula names, in the order in which
    // particle_matrix2_load bound them; out[k] in the run depends on that. Fields it does not name
    // keep their values.
    int outputs = 0;
    particle_field named_fields[PARTICLE_OUTPUTS];
    for (int k = 0; k < PARTICLE_OUTPUTS; k++)
        if (d->output[k])
            named_fields[outputs++] = output_fields[k];
    int first = EXPR_OK;

    // The formula over n particles: places [from, from + n) when whole,
    // otherwise the places in live (gathered and put back). Their ages are
    // in ages[0, n).
    auto evaluate = [&](size_t from, size_t n, bool whole) {
        // Translates an item's position in the run into the particle's number, for both kinds of
        // run.
        auto place = [&](size_t j) -> size_t { return whole ? from + j : live[j]; };
        const double *in[PARTICLE_INPUTS];
        // k is the position in the bound formula and `input` the IN_ number. They differ as soon
        // as the formula leaves out a name.
        for (int k = 0; k < d->named_input_count; k++) {
            const int input = d->named_inputs[k];
            double *values = d->in_values[input].data();
            const double *field = nullptr;
            switch (input) {
            case IN_PX: field = x; break;
            case IN_PY: field = y; break;
            case IN_PZ: field = z; break;
            case IN_PX0: field = x0; break;
            case IN_PY0: field = y0; break;
            case IN_PZ0: field = z0; break;
            case IN_N:
                // n is the particle's place in the list, counted from 0, so it stays the same for
                // the particle's whole life.
                for (size_t j = 0; j < n; j++)
                    number[j] = (double)place(j);
                break;
            case IN_R:
                // r is the distance from the origin before this frame's update, since the outputs
                // have not been written yet.
                for (size_t j = 0; j < n; j++) {
                    const size_t i = place(j);
                    radius[j] = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
                }
                break;
            // Ages need no work here: the caller has already put them at the start of their array.
            default: break;
            }
            // In a whole run the formula reads the field itself without a copy. Otherwise the
            // values of the live particles are gathered into a dense array first.
            if (field && whole) {
                in[k] = field + from;
            } else {
                if (field)
                    for (size_t j = 0; j < n; j++)
                        values[j] = field[live[j]];
                in[k] = values;
            }
        }
        // In a whole run the results go straight into the fields, so the input px and the output x
        // can be the same memory. expr_block_run has to allow for that.
        double *out[PARTICLE_OUTPUTS];
        for (int k = 0; k < outputs; k++)
            out[k] = whole ? list.field(named_fields[k]) + from : d->out_values[k].data();
        // No array for errors per item is passed; the first error code of the frame is kept and
        // reported once at the end.
        const int err = expr_block_run(d->update_items.block, in, out, nullptr, n);
        first = first ? first : err;
        // All particles of a whole run had a life of 0 or more before it, so a negative one now
        // has just died. That is why each death enters `dead` once. The quick test avoids the
        // second walk when nobody died.
        if (whole) {
            const bool died = any_below_zero(life + from, n);
            for (size_t j = 0; died && j < n; j++)
                if (life[from + j] < 0)
                    d->dead.push_back((uint32_t)(from + j));
            return;
        }
        // Puts the dense results back to the particles they were gathered from; dead particles in
        // between are not touched.
        for (int k = 0; k < outputs; k++) {
            double *field = list.field(named_fields[k]);
            const double *values = out[k];
            for (size_t j = 0; j < n; j++)
                field[live[j]] = values[j];
        }
        // `live` held only particles that were alive before the run, so older deaths are not
        // listed a second time.
        for (size_t j = 0; j < n; j++)
            if (life[live[j]] < 0)
                d->dead.push_back(live[j]);
    };

    // Chunks whose particles all live are run together, up to UPDATE_RUN
    // particles at a time: [run_from, run_from + run) is waiting.
    size_t run_from = 0, run = 0;
    const size_t total = list.size();
    for (size_t from = 0; from < total; from += UPDATE_CHUNK) {
        const size_t m = std::min(UPDATE_CHUNK, total - from);
        // Evaluates the waiting run before this chunk's ages would be written past the end of the
        // array. After 16 full chunks, 4096 ages are waiting, and the seventeenth chunk triggers
        // this.
        if (run + m > UPDATE_RUN) {
            evaluate(run_from, run, true);
            run = 0;
        }
        // The ages are placed directly behind those of the waiting run, so a chunk that joins the
        // run needs no copying.
        double *chunk_ages = ages + run;
        for (size_t j = 0; j < m; j++)
            chunk_ages[j] = now - birth[from + j];
        // A life of exactly 0 still counts as living here, although draw() does not show it. A
        // negative age means a birth time later than the current run time.
        if (!any_below_zero(life + from, m) && !any_below_zero(chunk_ages, m)) {
            if (run == 0)
                run_from = from;
            run += m;
            continue;
        }
        // A dead or unborn particle: the chunk's live ones are gathered,
        // their ages moved down with them, after the waiting run.
        if (run) {
            // The waiting run goes first because its ages occupy the start of the array, which the
            // move below overwrites. It also means particles are evaluated in the order of their
            // numbers.
            evaluate(run_from, run, true);
            std::memmove(ages, chunk_ages, m * sizeof *ages);
            run = 0;
        }
        size_t n = 0;
        // Closes the gaps in place. n never passes j, so no age is overwritten before it has been
        // read. If the second of four particles is dead, live becomes 0, 2, 3 relative to the
        // chunk, and their ages move to 0, 1, 2. A NaN life counts as living, as in
        // any_below_zero.
        for (size_t j = 0; j < m; j++)
            if (!(life[from + j] < 0 || ages[j] < 0)) {
                live[n] = (uint32_t)(from + j);
                ages[n++] = ages[j];
            }
        if (n)
            evaluate(from, n, false);
    }
    // The run that was still waiting when the particles ended.
    if (run)
        evaluate(run_from, run, true);
    if (first)
        // Once a frame: the same fault would repeat for every particle.
        section_error("particleMatrix2: particles_update: Expression evaluation Error (%d): %s", first,
                      d->update_formula.text.c_str());
}

// Rows of the rotation about X, then Y, then Z (as three glRotate calls
// leave it) applied to a point.
struct rotation {
    // The matrix is worked out once per particle and then applied to its four corners.
    double m[3][3];
    rotation(double rx, double ry, double rz)
    {
        // The formula gives degrees, while the C++ functions take radians.
        const double k = M_PI / 180;
        const double cx = std::cos(rx * k), sx = std::sin(rx * k);
        const double cy = std::cos(ry * k), sy = std::sin(ry * k);
        const double cz = std::cos(rz * k), sz = std::sin(rz * k);
        // Rx * Ry * Rz
        m[0][0] = cy * cz;
        // With rz = 90 and no other turn, the top row becomes 0, -1, 0 and the second 1, 0, 0, so
        // the point (1, 0, 0) turns to (0, 1, 0).
        m[0][1] = -cy * sz;
        m[0][2] = sy;
        m[1][0] = sx * sy * cz + cx * sz;
        m[1][1] = -sx * sy * sz + cx * cz;
        m[1][2] = -sx * cy;
        m[2][0] = -cx * sy * cz + sx * sz;
        m[2][1] = cx * sy * sz + sx * cz;
        m[2][2] = cx * cy;
    }
    void apply(sprite_vertex &v) const
    {
        // The old coordinates are copied first, since all three results need them and v is
        // overwritten line by line.
        const double x = v.x, y = v.y, z = v.z;
        v.x = (float)(m[0][0] * x + m[0][1] * y + m[0][2] * z);
        v.y = (float)(m[1][0] * x + m[1][1] * y + m[1][2] * z);
        v.z = (float)(m[2][0] * x + m[2][1] * y + m[2][2] * z);
    }
};

void draw(particle_system_vars *d)
{
    const int slot = rtt_buffer[d->buffer];
    // The buffer's texture is shared with other sections, so the flag is set for this batch and
    // cleared again after drawing.
    tex_set_flags(slot, TEX_MODULATE);
    tex_bind(slot);
    const billboard_axes axes = billboard_axes_current();
    // Only the part of the buffer that the screen copy fills is shown, from 0 to sprite_u and
    // sprite_v.
    const float coords[4][2] = {{0, d->sprite_v}, {d->sprite_u, d->sprite_v}, {d->sprite_u, 0}, {0, 0}};

    // Room for all particles, dead ones included. It grows when needed and does not shrink, so
    // most frames allocate nothing.
    if (d->vertices.size() < 4 * d->particles.size())
        d->vertices.resize(4 * d->particles.size());
    sprite_vertex *out = d->vertices.data();
    size_t quads = 0;
    const particle_list &list = d->particles;
    const double *x = list.field(PF_X), *y = list.field(PF_Y), *z = list.field(PF_Z);
    const double *rx = list.field(PF_RX), *ry = list.field(PF_RY), *rz = list.field(PF_RZ);
    const double *red = list.field(PF_RED), *green = list.field(PF_GREEN), *blue = list.field(PF_BLUE);
    const double *alpha = list.field(PF_ALPHA), *size = list.field(PF_SIZE), *life = list.field(PF_LIFE);
    for (size_t i = 0; i < list.size(); i++) {
        // Skips the dead, those at exactly 0 and a NaN life.
        if (!(life[i] > 0))
            continue;
        vec3 r, u;
        // The width is multiplied by the screen aspect and the height is not.
        vec3_scale(&axes.right, (float)(size[i] * screen_aspect), &r);
        vec3_scale(&axes.up, (float)size[i], &u);
        const float colour[4] = {(float)red[i], (float)green[i], (float)blue[i], (float)alpha[i]};
        const double at[3] = {x[i], y[i], z[i]};
        // The quads are packed without gaps: with 1000 particles of which 10 are dead, 990 quads
        // or 3960 vertices are drawn.
        sprite_vertex *q = out + 4 * quads++;
        sprite_quad(q, at, r, u, coords, colour);
        // The turn acts on finished corners that already include the particle's position, so it
        // swings the particle around the origin rather than around its own centre. The common case
        // without rotation skips the sines and cosines.
        if (rx[i] != 0 || ry[i] != 0 || rz[i] != 0) {
            const rotation turn(rx[i], ry[i], rz[i]);
            for (int k = 0; k < 4; k++)
                turn.apply(q[k]);
        }
    }
    sprite_vertices_draw(out, 0, 4 * quads);
    tex_set_flags(slot, 0);
}

} // namespace

void particle_matrix2_load()
{
    section *s = section_current();
    if (!section_need(s->param_count >= 1, "at least 1 param needed") ||
        !section_need(s->string_count == 10, "10 strings needed"))
        return;
    auto d = std::make_unique<particle_system_vars>();
    const char *path = s->strings[0].c_str();
    d->emitter.reset(model_load(path, 1));
    // births takes a random number modulo the first object's vertex count, so an empty emitter has
    // to be refused here.
    if (!section_need(d->emitter != nullptr, "particleMatrix2: Error loading %s", path) ||
        !section_need(!d->emitter->objects.empty() && !d->emitter->objects.front().vertices.empty(),
                      "particleMatrix2: %s has no vertices to emit particles from", path))
        return;
    d->buffer = param_int(s->params[0]);
    // The number becomes an index into rtt_buffer and a shift count in particle_matrix2_carry.
    if (!section_need(d->buffer >= 0 && d->buffer < RTT_BUFFERS, "particleMatrix2: sprite buffer %d outside 0..%d",
                      d->buffer, RTT_BUFFERS - 1))
        return;
    // Without a second parameter the mode is 1, which draws with the depth test off.
    d->depth_mode = s->param_count >= 2 ? param_int(s->params[1]) : 1;

    // String 1 is the birth formula, strings 2 to 6 together are the update formula and strings 7
    // to 9 the placement.
    d->generate_formula.text = s->strings[1];
    for (int i = 2; i <= 6; i++)
        d->update_formula.text += s->strings[i];
    object_transform_init(&d->place, s->strings[7] + s->strings[8] + s->strings[9]);
    initExpression(&d->update_formula);
    initExpression(&d->generate_formula);

    d->update_usable = d->update_formula.error == EXPR_OK;
    // Which inputs the formula names, asked before their cells are made.
    bool mentioned[PARTICLE_INPUTS];
    for (int i = 0; i < PARTICLE_INPUTS; i++)
        mentioned[i] = expression_mentions(&d->update_formula, input_names[i]);
    d->count = expression_variable(&d->update_formula, "count");
    // All inputs must get a cell, even those the formula does not name; one missing cell switches
    // the update off.
    for (int i = 0; i < PARTICLE_INPUTS; i++) {
        d->input[i] = expression_variable(&d->update_formula, input_names[i]);
        d->update_usable = d->update_usable && d->input[i];
    }
    d->update_usable = d->update_usable && d->count;
    // An output the formula does not name keeps a null cell. update() then leaves that field
    // alone, so a formula without x keeps each particle at the x it was born with.
    for (int i = 0; i < PARTICLE_OUTPUTS; i++)
        if (expression_mentions(&d->update_formula, output_names[i]))
            d->output[i] = expression_output(&d->update_formula, output_names[i]);
    if (d->update_usable) {
        const double *outputs[PARTICLE_OUTPUTS];
        int named = 0;
        // The same order and the same test as when update() collects its fields; the two loops
        // must agree.
        for (int i = 0; i < PARTICLE_OUTPUTS; i++)
            if (d->output[i])
                outputs[named++] = d->output[i];
        // Only the inputs the formula names are fed to it (the others are
        // never read).
        double *inputs[PARTICLE_INPUTS];
        for (int i = 0; i < PARTICLE_INPUTS; i++)
            if (mentioned[i]) {
                // Remembers which input stands at each bound position: a formula naming only px
                // and age gives the entries 0 and 8 and a count of 2.
                d->named_inputs[d->named_input_count] = i;
                inputs[d->named_input_count++] = d->input[i];
            }
        d->update_usable = expression_items_bind(&d->update_formula, &d->update_items, inputs,
                                                 d->named_input_count, outputs, named);
    }
    d->generate_usable = d->generate_formula.error == EXPR_OK;
    d->rate = expression_output(&d->generate_formula, "rate");
    d->initial = expression_output(&d->generate_formula, "initialParticles");

    d->sprite_u = screen_viewport.copy_u;
    d->sprite_v = screen_viewport.copy_v;
    section_vars_set(d.release());
}

void particle_matrix2_init()
{
    // `dead` holds places in the particle list, so both are cleared together; old places would
    // point past the end of a new list. The flag makes the next frame give birth to the initial
    // particles again.
    if (particle_system_vars *d = section_vars<particle_system_vars>()) {
        d->first_frame = true;
        d->particles.clear();
        d->dead.clear();
    }
}

void particle_matrix2_end()
{
    if (particle_system_vars *d = section_vars<particle_system_vars>()) {
        d->particles.clear();
        d->dead.clear();
    }
}

// Births, the placement and the particles' update, in that order (they may
// share the random generator).
void particle_matrix2_advance()
{
    section *s = section_current();
    particle_system_vars *d = section_vars<particle_system_vars>();
    if (!d)
        return;
    expression_set_engine_vars(&d->update_formula);
    expression_set_engine_vars(&d->generate_formula);
    // Because births come before the update, new particles get their colour and position from the
    // formula before they are first drawn.
    generate(s, d);
    d->placed = object_transform_eval(&d->place);
    if (!d->particles.empty())
        update(s, d);
}

void particle_matrix2_run()
{
    section *s = section_current();
    particle_system_vars *d = section_vars<particle_system_vars>();
    if (!d)
        return;
    // Paired with section_settings_end at the bottom, so a return in between would leave the
    // settings changed.
    section_settings_begin(s);
    draw_debug_axes();
    if (d->depth_mode == 1)
        glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // An unusable placement formula leaves the particles drawn without a placement, unlike in the
    // object sections, where nothing is drawn.
    if (d->placed)
        object_transform_apply(d->place.value);
    // While timing, the emitter's vertices are shown as points under the same placement; fill mode
    // and texturing are restored for the sprites that follow.
    if (demo_state.timing) {
        glDisable(GL_TEXTURE_2D);
        glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
        model_draw_points(d->emitter.get());
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_TEXTURE_2D);
    }
    if (!d->particles.empty())
        draw(d);
    glPopMatrix();
    if (d->depth_mode == 1)
        glEnable(GL_DEPTH_TEST);
    section_settings_end(s);
}

section_carry particle_matrix2_carry(const section *s)
{
    const particle_system_vars *d = static_cast<const particle_system_vars *>(s->vars);
    // The mask has one bit per buffer: buffer 2 gives 4.
    return {CARRY_BUFFER_READ, 1u << d->buffer, 0};
}

void particle_matrix2_release() { section_vars_free<particle_system_vars>(); }

// --- particleTex ----------------------------------------------------------------------

namespace {

// One sign then one magnitude below `spread` (none when spread is below 1).
float scatter(uint32_t spread)
{
    // The sign is the lowest bit of one random number and the magnitude comes from the next. A
    // spread of 100 gives whole offsets from -99 to 99. Both numbers are drawn even when the
    // spread is 0, so the random sequence advances equally.
    const float sign = (rand_next() & 1) ? -1.0f : 1.0f;
    const uint32_t magnitude = rand_next();
    return spread ? sign * (float)(magnitude % spread) : 0.0f;
}

void build(image_particle_vars *d, const texture *t, uint32_t spread, uint8_t alpha)
{
    d->particles.clear();
    if (!t->pixels)
        return;
    for (int row = 0; row < t->height; row++)
        for (int column = 0; column < t->width; column++) {
            uint8_t c[3];
            tex_pixel_rgb(t, column, row, c);
            // Dark pixels get no particle. The mean is a whole-number division: (60, 50, 42) sums
            // to 152 and gives 50, which is dropped, while a sum of 153 gives 51 and is kept.
            if ((c[0] + c[1] + c[2]) / 3 <= 50)
                continue;
            image_particle p{};
            // dx, dy and dz keep the full scatter offset for the whole section; x, y and z are
            // worked out from it each frame.
            p.dx = p.x = scatter(spread);
            p.dy = p.y = scatter(spread);
            p.dz = p.z = scatter(spread);
            p.column = (uint16_t)column;
            p.row = (uint16_t)row;
            p.colour[0] = c[0];
            p.colour[1] = c[1];
            p.colour[2] = c[2];
            p.alpha = alpha;
            d->particles.push_back(p);
        }
}

} // namespace

void particle_tex_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 9, "9 params needed") ||
        !section_need(s->string_count == 2, "2 strings needed"))
        return;
    auto d = std::make_unique<image_particle_vars>();
    d->image = texture_ref(tex_load(s->strings[0].c_str(), 1));
    const texture *t = tex_get(d->image.slot);
    if (!t)
        return;
    tex_keep_pixels(d->image.slot, 1);
    d->sprite_size = s->params[1];
    const int spread = param_int(s->params[2]);
    // A spread below 1 becomes 0 before the cast, so a negative number cannot turn into a huge
    // unsigned one. An alpha of 1 gives 255, and one of 1.5 wraps to 126.
    build(d.get(), t, spread >= 1 ? (uint32_t)spread : 0u, low_byte(s->params[6] * 255.0));
    d->sprite = texture_ref(tex_load(s->strings[1].c_str(), 1));
    tex_set_flags(d->sprite.slot, TEX_MODULATE);
    tex_upload(d->sprite.slot, 1);
    // The picture is uploaded after build has read its pixels.
    tex_upload(d->image.slot, 1);
    // Half the scaled picture size, subtracted in each frame to centre the picture on the
    // section's position.
    d->half_width = (float)t->width * s->params[0] * 0.5f;
    d->half_height = (float)t->height * s->params[0] * 0.5f;
    d->x_scale = d->y_scale = s->params[0];
    section_vars_set(d.release());
}

void particle_tex_run()
{
    section *s = section_current();
    image_particle_vars *d = section_vars<image_particle_vars>();
    if (!d)
        return;
    const float *p = s->params;
    // Progress runs from 0 to 1; a section without a duration counts as finished. Parameter 8
    // equal to 0 runs it backwards.
    double u = s->duration > 0 ? s->run_time / s->duration : 1.0;
    if (p[8] == 0)
        u = 1 - u;
    // f is the share of the scatter offset that remains: 1 at u = 0, about 0.85 at u = 0.25 and 0
    // at u = 1. The cloud therefore gathers into the picture, or dissolves when the progress is
    // reversed.
    const float f = (float)((std::cos(u * M_PI) + 1) * 0.5);
    const double duration = s->duration > 0 ? s->duration : 1;
    // Moves from parameter 6 to parameter 7: from 0 to 1, halfway through, gives 127.5, which is
    // cut to 127.
    const uint8_t alpha = low_byte((p[6] + (p[7] - p[6]) / duration * s->run_time) * 255.0);
    for (image_particle &q : d->particles) {
        // Rows run along x and columns along y; the turn by -90 degrees below sets this upright.
        // With 64 rows at scale 1, row 0 ends at x = -32, which the turn takes to y = 32, the top.
        q.x = (float)q.row * d->x_scale + f * q.dx - d->half_height;
        q.y = (float)q.column * d->y_scale + f * q.dy - d->half_width;
        q.z = f * q.dz;
        q.alpha = alpha;
    }

    section_settings_begin(s, false);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(p[3], p[4], p[5]);
    glRotatef(-90, 0, 0, 1);

    // Taken after the move and the turn above.
    const billboard_axes axes = billboard_axes_current();
    vec3 r, up;
    vec3_scale(&axes.right, d->sprite_size, &r);
    vec3_scale(&axes.up, d->sprite_size, &up);
    // Particles do not die here, so each one fills exactly one quad, and quad i belongs to
    // particle i.
    d->vertices.resize(4 * d->particles.size());
    sprite_vertex *out = d->vertices.data();
    for (size_t i = 0; i < d->particles.size(); i++) {
        const image_particle &q = d->particles[i];
        const double at[3] = {q.x, q.y, q.z};
        const float colour[4] = {q.colour[0] / 255.0f, q.colour[1] / 255.0f, q.colour[2] / 255.0f, q.alpha / 255.0f};
        sprite_quad(out + 4 * i, at, r, up, sprite_coords, colour);
    }
    // With depth writes off, the sprites do not cut holes into each other whatever order they are
    // drawn in. They must be on again before the next section draws.
    glDepthMask(GL_FALSE);
    tex_bind(d->sprite.slot);
    sprite_vertices_draw(out, 0, 4 * d->particles.size());
    glDepthMask(GL_TRUE);

    glPopMatrix();
    section_settings_end(s, false);
}

void particle_tex_release() { section_vars_free<image_particle_vars>(); }
