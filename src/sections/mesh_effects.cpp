// efxRenderMesh, efxRenderMesh2 and efxRepeat.
#include "sections/mesh_effects.h"

#include "core/messages.h"
#include "gfx/draw2d.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "sections/formula.h"
#include "sections/toolkit.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>
#include <cstring>
#include <memory>

namespace {

// A grid point: where it samples the copy (s, t) and where it stands (x, y).
struct grid_point {
    float s = 0, t = 0, x = 0, y = 0;
};

void grid_vertex(const grid_point &p)
{
    glTexCoord2f(p.s, p.t);
    glVertex2f(p.x, p.y);
}

// --- efxRenderMesh ----------------------------------------------------------------------

constexpr int MESH_SIZE = 21;

struct render_mesh_data {
    // The positions are set once at load; s and t are written again at each run.
    grid_point grid[MESH_SIZE][MESH_SIZE];   // [column][row]
    int mode = 0;
    // The alpha at the section's start and end.
    float from = 0, to = 0;
};

// --- efxRenderMesh2 ---------------------------------------------------------------------

constexpr int MESH2_SIZE = 41;

struct render_mesh2_data {
    grid_point grid[MESH2_SIZE][MESH2_SIZE];   // [row][column]
    // Opaque white until the colour formula runs. A channel the formula never names stays at 1.
    double colour[4] = {1, 1, 1, 1};
    expression deformation, colouring;
    bool deformation_usable = false, colouring_usable = false;
    double *x = nullptr, *y = nullptr, *r = nullptr, *p = nullptr;
    const double *u = nullptr, *v = nullptr;      // null: the formula never names it
    const double *channel[4] = {};                // red, green, blue, alpha; null likewise
    // The deformation over every grid point at once, row by row: the
    // points' x, y, r and p never change, so they are worked out at load.
    expression_items per_point;
    // The outputs are packed: a formula that names only v has its values in outputs[0].
    std::vector<double> inputs[4], outputs[2];    // x y r p; u v
    // One code per grid point, in the order of the inputs.
    std::vector<int> errors;
};

// --- efxRepeat --------------------------------------------------------------------------

// The hidden section: released (its type's release) with its owner. Its
// splines are the owner's and stay with it.
struct child_deleter {
    void operator()(section *child) const
    {
        // The release comes first because it still needs the section that the delete destroys.
        section_release(child);
        delete child;
    }
};

struct repeat_data {
    std::unique_ptr<section, child_deleter> child;
    // Compared with the demo's time, while cycle_start is on the owner's run time. The two clocks
    // must not be mixed.
    float cycle_end = 0;
    float cycle_start = 0;
    // 1 from the child's init until its cycle is over, 0 while waiting for the next start.
    int active = 0;
    bool drawn = false;   // the child runs this frame
};

// Types that cannot be a hidden child: the loading screen, and efxRepeat
// itself (a repeat of a repeat).
bool repeatable(int type) { return type != SECTION_TYPE_LOADING && type != section_type_find("efxRepeat"); }

// Runs a callback of the child's type with the child as the current section.
void call_child(section *child, section_callback section_type::*which)
{
    // Callbacks take no argument and find their section through the current one. The child is
    // still current on return, so a caller that goes on with the owner has to put it back.
    demo_state.current_section = child;
    (section_type_of(child).*which)();
}

} // namespace

// Gives the place in the picture, 0 to 1 on each axis, that grid point (i, j) samples under one of
// the numbered distortions. Results may fall outside 0 to 1. The offsets are measured from c =
// 10.5, while the middle point of the 21 is 10, so the distortions built on c are slightly off
// centre.
void render_mesh_coordinate(int mode, int i, int j, double time, double bpm, double *s, double *t)
{
    const double s0 = i / 20.0, t0 = j / 20.0, c = 10.5;
    const double per_beat = (double)(1.0f / 120);   // 1/120 in single precision
    switch (mode) {
    case 0:
        *s = s0 + 0.01;
        *t = t0 + 0.01;
        return;
    // Spreads the samples a little around c: s runs from -0.0105 at i = 0 to 1.0095 at i = 20, so
    // the picture appears slightly smaller.
    case 1:
        *s = s0 + (i - c) * 0.001;
        *t = t0 + (j - c) * 0.001;
        return;
    // The factor for s is 1 where i + j = 21 and the one for t is 1 where i = j; away from those
    // lines the samples are drawn towards 0. At i = j = 20 s becomes about 0.37.
    case 2:
        *s = s0 * std::cos((i + j - 21) * 0.06283185307179587);
        *t = t0 * std::cos((i - j) * 0.031415926535897934);
        return;
    // Turns and stretches around the middle, with the sine taken from the row and the cosine from
    // the column. As they come from different angles this is not a pure rotation. At i = j = 9
    // they are 0 and 1, which leaves only the small spread.
    case 3: {
        const double a = std::sin((j - 9) * 0.09817477042468103), b = std::cos((i - 9) * 0.09817477042468103);
        const double P = s0 + (i - c) * 0.003 - 0.5, Q = t0 + (j - c) * 0.003 - 0.5;
        *s = b * P - a * Q + 0.5;
        *t = a * P + b * Q + 0.5;
        return;
    }
    // A swirl: a rotation about the middle whose angle grows with the distance from c. At the
    // corner i = j = 0 the distance is about 14.85 and the angle about 0.73 radians, or 42
    // degrees.
    case 4: {
        const double phi = std::sqrt((i - c) * (i - c) + (j - c) * (j - c)) * 0.04908738521234052;
        *s = (s0 - 0.5) * std::cos(phi) - (t0 - 0.5) * std::sin(phi) + 0.5;
        *t = (s0 - 0.5) * std::sin(phi) + (t0 - 0.5) * std::cos(phi) + 0.5;
        return;
    }
    // Jitter from a phase that grows with i * j, so neighbouring points move unlike each other.
    // Where i or j is 0 both offsets are 0 and the point stays put. The sine keeps s within 0.02
    // of its place; the tangent sets no such limit for t. Adding 100 makes the jitter present at
    // time 0 too.
    case 5: {
        const double W = bpm * per_beat * time + 100;
        *s = s0 + 0.02 * std::sin(21.0 * i * j * W * 0.3183098861837907);
        *t = t0 + 0.02 * std::tan(i * j * W * 0.01);
        return;
    }
    // Waves that follow the tempo: alpha grows by a quarter turn per beat, so the pattern repeats
    // every four beats, which is 2 seconds at 120 beats per minute. Neither offset exceeds 0.02.
    case 6: {
        const double alpha = bpm * time * 0.02617993877991494;
        *s = s0 + 0.02 * std::sin(i * std::sin(alpha) * 0.3141592700403172);
        *t = t0 + 0.02 * std::cos(j * std::cos(alpha) * 0.3141592700403172);
        return;
    }
    case 7: {
        const double beta = bpm * per_beat * time;
        *s = s0 + 0.001 * std::cos(21.0 * i * j * (beta + 100) * 0.3183098861837907);
        *t = t0 + 0.01 * std::log(std::sin(std::cos(std::tan(beta))));
        return;
    }
    // Runs on plain time, without the tempo. Adding 2 keeps the logarithm's argument above 0 in
    // the first row and column, where i * j is 0.
    case 8: {
        const double V = time + 100;
        *s = s0 + 0.01 * std::cos(21.0 * i * j * V * 0.3183098861837907);
        *t = t0 + 0.01 * std::cos(V * std::log(i * j + 2.0) * 0.01);
        return;
    }
    // An unknown mode shows the picture undistorted.
    default:
        *s = s0;
        *t = t0;
    }
}

void render_mesh_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 3, "3 params needed"))
        return;
    auto d = std::make_unique<render_mesh_data>();
    for (int i = 0; i < MESH_SIZE; i++)
        for (int j = 0; j < MESH_SIZE; j++) {
            grid_point &p = d->grid[i][j];
            // The outer points stand 0.05 beyond the 0 to 1 projection, so the mesh's own border
            // stays out of sight. This makes the outer cells twice as wide: the first column of
            // cells runs from -0.05 to 0.05, the next from 0.05 to 0.1.
            p.x = i == 0 ? -0.05f : i == MESH_SIZE - 1 ? 1.05f : 0.05f * (float)i;
            p.y = j == 0 ? -0.05f : j == MESH_SIZE - 1 ? 1.05f : 0.05f * (float)j;
        }
    d->mode = (int)s->params[0];
    d->from = s->params[1];
    d->to = s->params[2];
    section_vars_set(d.release());
}

void render_mesh_run()
{
    section *s = section_current();
    render_mesh_data *d = section_vars<render_mesh_data>();
    if (!d)
        return;
    // Scale the 0 to 1 coordinates to the part of screen_tex that the copy fills.
    const float cu = screen_viewport.copy_u, cv = screen_viewport.copy_v;
    for (int i = 0; i < MESH_SIZE; i++)
        for (int j = 0; j < MESH_SIZE; j++) {
            double S, T;
            render_mesh_coordinate(d->mode, i, j, s->run_time, demo_state.bpm, &S, &T);
            d->grid[i][j].s = (float)S * cu;
            d->grid[i][j].t = (float)T * cv;
        }
    // The copy has to be taken before the mesh is drawn, since the mesh samples the frame as it
    // stands at this point.
    tex_bind(screen_tex);
    screen_copy();
    glDisable(GL_DEPTH_TEST);
    section_settings_begin(s, false);
    ortho_begin();
    // Fades in a straight line: from 1 to 0 over 4 seconds gives 0.75 after 1 second. Without a
    // duration the alpha stays at the first value, which avoids dividing by 0.
    glColor4f(1, 1, 1, s->duration > 0 ? d->from + (d->to - d->from) * s->run_time / s->duration : d->from);
    glBegin(GL_QUADS);
    for (int i = 0; i < MESH_SIZE - 1; i++)
        for (int j = 0; j < MESH_SIZE - 1; j++) {
            grid_vertex(d->grid[i][j]);
            grid_vertex(d->grid[i + 1][j]);
            grid_vertex(d->grid[i + 1][j + 1]);
            grid_vertex(d->grid[i][j + 1]);
        }
    glEnd();
    ortho_end();
    section_settings_end(s, false);
    glEnable(GL_DEPTH_TEST);
}

void render_mesh_release() { section_vars_free<render_mesh_data>(); }

// --- efxRenderMesh2 ---------------------------------------------------------------------

void render_mesh2_load()
{
    section *s = section_current();
    if (!section_need(s->string_count == 2, "2 strings needed (equation for deformation and RGBA variation)"))
        return;
    auto d = std::make_unique<render_mesh2_data>();
    for (int i = 0; i < MESH2_SIZE; i++)
        for (int j = 0; j < MESH2_SIZE; j++) {
            // Columns run from x = -1 to 1 and rows from y = 1 down to -1, so row 0 is the top.
            d->grid[i][j].x = 0.05f * (float)j - 1;
            d->grid[i][j].y = 1 - 0.05f * (float)i;
        }
    d->deformation.text = s->strings[0];
    d->colouring.text = s->strings[1];
    initExpression(&d->deformation);
    initExpression(&d->colouring);
    expression &e = d->deformation;
    d->x = expression_variable(&e, "x");
    d->y = expression_variable(&e, "y");
    d->r = expression_variable(&e, "r");
    d->p = expression_variable(&e, "p");
    // All four variables have to exist, because each is bound as an input below.
    d->deformation_usable = e.error == EXPR_OK && d->x && d->y && d->r && d->p;
    if (expression_mentions(&e, "u"))
        d->u = expression_output(&e, "u");
    if (expression_mentions(&e, "v"))
        d->v = expression_output(&e, "v");
    if (d->deformation_usable) {
        for (int i = 0; i < MESH2_SIZE; i++)
            for (int j = 0; j < MESH2_SIZE; j++) {
                // Filled row by row, so point (i, j) is at i * 41 + j: row 1, column 0 is entry
                // 41. render_mesh2_advance counts k in the same order.
                const grid_point &g = d->grid[i][j];
                d->inputs[0].push_back(g.x);
                d->inputs[1].push_back(g.y);
                d->inputs[2].push_back(std::sqrt((double)g.x * g.x + (double)g.y * g.y));
                // The arctangent of a quotient cannot tell opposite points apart: (0.5, 0.5) and
                // (-0.5, -0.5) both get about 0.785.
                d->inputs[3].push_back(std::atan((double)g.y / (double)g.x));
            }
        double *cells[4] = {d->x, d->y, d->r, d->p};
        const double *named[2];
        int outputs = 0;
        // u comes first if it is named, and v takes the next free place. render_mesh2_advance
        // picks v's output by the same rule.
        for (const double *o : {d->u, d->v})
            if (o) {
                d->outputs[outputs].resize((size_t)(MESH2_SIZE * MESH2_SIZE));
                named[outputs++] = o;
            }
        d->errors.resize((size_t)(MESH2_SIZE * MESH2_SIZE));
        // The binding can still refuse the formula; the grid then stays undistorted.
        d->deformation_usable = expression_items_bind(&e, &d->per_point, cells, 4, named, outputs, true);
    }
    d->colouring_usable = d->colouring.error == EXPR_OK;
    const char *const channels[4] = {"red", "green", "blue", "alpha"};
    for (int k = 0; k < 4; k++)
        if (expression_mentions(&d->colouring, channels[k]))
            d->channel[k] = expression_output(&d->colouring, channels[k]);
    section_vars_set(d.release());
}

// The formulas run here, in the order the frame has always run them: the
// deformation for every grid point, then the colour.
void render_mesh2_advance()
{
    render_mesh2_data *d = section_vars<render_mesh2_data>();
    if (!d)
        return;
    const float cu = screen_viewport.copy_u, cv = screen_viewport.copy_v;
    expression &e = d->deformation;
    bool failed = false;
    if (d->deformation_usable) {
        // The engine's variables are refreshed before the run, since the whole grid is worked out
        // in one go from them.
        expression_set_engine_vars(&e);
        const double *in[4] = {d->inputs[0].data(), d->inputs[1].data(), d->inputs[2].data(), d->inputs[3].data()};
        double *out[2] = {d->outputs[0].data(), d->outputs[1].data()};
        failed = expr_block_run(d->per_point.block, in, out, d->errors.data(), d->errors.size()) != EXPR_OK;
    }
    for (int i = 0, k = 0; i < MESH2_SIZE; i++)
        for (int j = 0; j < MESH2_SIZE; j++, k++) {
            grid_point &g = d->grid[i][j];
            // Undistorted unless the formula says where: also what a
            // formula that failed to compile, or never names u or v, shows.
            double u = (g.x + 1) / 2, v = (g.y + 1) / 2;
            // The codes are looked at only when the run as a whole reported a failure, and then
            // each failing point is reported with its own.
            if (d->deformation_usable) {
                if (failed && d->errors[(size_t)k])
                    section_error("efxRenderMesh2: Expression Evaluation Error for deformation (%d)",
                                  d->errors[(size_t)k]);
                if (d->u)
                    u = d->outputs[0][(size_t)k];
                if (d->v)
                    v = d->outputs[d->u ? 1 : 0][(size_t)k];
            }
            g.s = (float)u * cu;
            g.t = (float)v * cv;
        }
    // A colour formula that failed to compile is skipped, and the mesh keeps opaque white.
    if (d->colouring_usable) {
        expression_set_engine_vars(&d->colouring);
        if (int err = expression_evaluate(&d->colouring))
            section_error("efxRenderMesh2: Expression Evaluation Error for RGBA (%d)", err);
        for (int k = 0; k < 4; k++)
            if (d->channel[k])
                d->colour[k] = *d->channel[k];
    }
}

void render_mesh2_run()
{
    section *s = section_current();
    render_mesh2_data *d = section_vars<render_mesh2_data>();
    if (!d)
        return;
    // Copied here and not in render_mesh2_advance, as the copy has to show what has been drawn
    // before this section.
    tex_bind(screen_tex);
    screen_copy();
    glDisable(GL_DEPTH_TEST);
    section_settings_begin(s, false);
    ortho_begin(-1, 1, -1, 1);
    glColor4d(d->colour[0], d->colour[1], d->colour[2], d->colour[3]);
    // The corners of every cell, in drawing order.
    auto cells = [&](GLenum primitive, auto &&vertex) {
        glBegin(primitive);
        for (int i = 0; i < MESH2_SIZE - 1; i++)
            for (int j = 0; j < MESH2_SIZE - 1; j++) {
                vertex(d->grid[i][j]);
                vertex(d->grid[i + 1][j]);
                vertex(d->grid[i + 1][j + 1]);
                vertex(d->grid[i][j + 1]);
            }
        glEnd();
    };
    cells(GL_QUADS, grid_vertex);
    section_settings_end(s, false);
    if (demo_state.debug && demo_state.timing) {
        // Where in the copy each corner samples.
        glDisable(GL_TEXTURE_2D);
        // Points are placed at their s and t in the -1 to 1 projection, so samples between 0 and 1
        // appear in the upper right quarter of the viewport.
        cells(GL_POINTS, [](const grid_point &g) { glVertex2f(g.s, g.t); });
        glEnable(GL_TEXTURE_2D);
    }
    ortho_end();
    glEnable(GL_DEPTH_TEST);
}

void render_mesh2_release() { section_vars_free<render_mesh2_data>(); }

// --- efxRepeat --------------------------------------------------------------------------

void repeat_load()
{
    // The first three params are the period between starts, the child's length and its first run
    // time; the first string is the child's type. The rest goes to the child, so 5 params leave it
    // 2.
    section *s = section_current();
    if (!section_need(s->param_count >= 3, "%d float(s) needed", 3) ||
        !section_need(s->string_count >= 1, "%d string(s) needed", 1))
        return;
    const int type = section_type_find(s->strings[0].c_str());
    if (!section_need(type >= 0, "unknown section '%s'", s->strings[0].c_str()) ||
        !section_need(repeatable(type), "section '%s' cannot be repeated", s->strings[0].c_str()))
        return;
    auto d = std::make_unique<repeat_data>();
    d->child.reset(new section);
    section *c = d->child.get();
    c->type = type;
    // These are the child's first times; repeat_init sets start and end again when the owner
    // begins.
    c->start = s->start;
    c->duration = s->params[1];
    c->end = c->start + s->params[1];
    c->layer = s->layer;
    c->blend = s->blend;
    c->blend_src = s->blend_src;
    c->blend_dst = s->blend_dst;
    c->alpha = s->alpha;
    c->alpha_func = s->alpha_func;
    c->alpha_from = s->alpha_from;
    c->alpha_to = s->alpha_to;
    c->run_time = s->params[2];
    c->param_count = s->param_count - 3;
    std::memcpy(c->params, s->params + 3, sizeof(float) * (size_t)c->param_count);
    c->string_count = s->string_count - 1;
    for (int k = 0; k < c->string_count; k++)
        c->strings[k] = s->strings[k + 1];
    c->spline_count = s->spline_count;
    for (int k = 0; k < SECTION_MAX_SPLINES; k++) {
        c->splines[k] = s->splines[k];
        c->spline_files[k] = s->spline_files[k];
        c->spline_durations[k] = s->spline_durations[k];
    }
    // The record has to be stored while the owner is current: call_child switches to the child,
    // whose load stores data of its own.
    section_vars_set(d.release());
    call_child(c, &section_type::load);
    demo_state.current_section = s;
}

void repeat_init()
{
    repeat_data *d = section_vars<repeat_data>();
    if (!d)
        return;
    section *s = section_current(), *c = d->child.get();
    c->start = s->start;
    // Caught up by whole cycles (a cycle of no length catches up nothing).
    if (c->duration > 0)
        while (demo_state.time >= c->start + c->duration)
            c->start += c->duration;
    c->end = c->start + c->duration;
    // Makes the next repeat_advance that reaches the child's start run its init.
    d->active = 0;
    d->cycle_start = 0;
}

// The cycle's bookkeeping and the child's own advance; whether the child
// draws this frame is kept for the draw.
void repeat_advance()
{
    repeat_data *d = section_vars<repeat_data>();
    if (!d)
        return;
    section *s = section_current(), *c = d->child.get();
    const float period = s->params[0], length = s->params[1], clock = s->params[2];
    d->drawn = false;
    // Waiting: the child's init runs once its start is reached, and the same call goes on to
    // advance it. Before that there is nothing to do but put the owner back.
    if (!d->active) {
        if (demo_state.time >= c->start) {
            c->run_time = clock;
            call_child(c, &section_type::init);
            // The shorter of period and length ends the cycle. Period 2 and length 5 cut the child
            // off after 2; period 5 and length 2 let it finish and leave a pause of 3.
            d->cycle_end = period < length ? c->start + period : c->end;
            d->active = 1;
            d->cycle_start = s->run_time;
        }
        if (!d->active) {
            demo_state.current_section = s;
            return;
        }
    }
    // The child's clock begins at param 2 in every cycle: with clock 1 and a cycle begun at run
    // time 4, run time 4.5 gives 1.5.
    c->run_time = clock + s->run_time - d->cycle_start;
    if (demo_state.time <= d->cycle_end) {
        call_child(c, &section_type::advance);
        d->drawn = true;
    } else {
        // The next start is counted from the last one and not from the present time, so late
        // frames do not add up. The frame that closes a cycle does not draw the child; the next
        // start is tested at the following advance.
        c->start += period;
        c->end = c->start + c->duration;
        d->active = 0;
    }
    demo_state.current_section = s;
}

void repeat_run()
{
    repeat_data *d = section_vars<repeat_data>();
    if (!d || !d->drawn)
        return;
    section *s = section_current();
    call_child(d->child.get(), &section_type::run);
    demo_state.current_section = s;
}

section_carry repeat_carry(const section *s)
{
    const repeat_data *d = static_cast<const repeat_data *>(s->vars);
    // Passes on what the child carries, such as the render buffers it reads, and marks it as
    // coming through a child.
    section_carry c = section_carry_of(d->child.get());
    c.kinds |= CARRY_CHILD;
    return c;
}

void repeat_end()
{
    // Reaches the child between cycles too, as active is not tested.
    if (repeat_data *d = section_vars<repeat_data>())
        call_child(d->child.get(), &section_type::end);
}

void repeat_release() { section_vars_free<repeat_data>(); }
