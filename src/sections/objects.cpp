// Object sections: models drawn in layers, morphed between two shapes,
// placed and copied by formulas, deformed per vertex every frame, and the
// sky box around the current camera. A section whose requirements or models
// failed keeps no data and draws nothing.
#include "sections/objects.h"

#include "core/messages.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "models/camera.h"
#include "models/layers.h"
#include "models/model.h"
#include "models/render.h"
#include "sections/toolkit.h"
#include "sound/sound.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The order is a contract: index 0-2 is translation, 3-5 rotation and 6-8 scale.
// object_transform_init binds the outputs in this order, and object_transform_apply reads the nine
// values back by the same index.
constexpr const char *placement_names[9] = {"tx", "ty", "tz", "rx", "ry", "rz", "sx", "sy", "sz"};

// Joins three consecutive strings into one formula text. The caller must already have checked that
// first + 2 exists: objectShader asks for 10 strings and starts at 4 and 7, objectShader2 asks for
// 9 and starts at 3 and 6.
std::string joined(const section *s, int first)
{
    return s->strings[first] + s->strings[first + 1] + s->strings[first + 2];
}

// The same objects, vertices, faces and corners: what morphing between two
// shapes needs.
bool same_topology(const model &a, const model &b)
{
    // Compared first, so that index i below is valid in both models.
    if (a.object_count() != b.object_count())
        return false;
    for (int i = 0; i < a.object_count(); i++) {
        const model_object &x = a.objects[(size_t)i], &y = b.objects[(size_t)i];
        // Equal face counts are what let the loop below index y.faces with x's face numbers.
        if (x.vertex_count() != y.vertex_count() || x.face_count() != y.face_count() || x.uv_set_count != y.uv_set_count)
            return false;
        // Faces can match in number and still mix triangles with larger polygons, so corner counts
        // are compared face by face. object_morph_run relies on this: it indexes both shapes in
        // parallel without bounds checks.
        for (size_t f = 0; f < x.faces.size(); f++)
            if (x.faces[f].corner_count != y.faces[f].corner_count)
                return false;
    }
    return true;
}

} // namespace

// The text has to be in place before initExpression compiles it, and the cells are looked up after
// that. `usable` records just the compile result here; object_shader_load may lower it later if
// the formula cannot be bound for chunked runs.
void object_transform_init(object_transform *t, const std::string &text)
{
    t->expr.text = text;
    initExpression(&t->expr);
    t->usable = t->expr.error == EXPR_OK;
    // This can come back null, which object_shader_load allows for when it binds the inputs.
    t->n = expression_variable(&t->expr, "n");
    for (int i = 0; i < 9; i++)
        t->out[i] = expression_output(&t->expr, placement_names[i]);
}

bool object_transform_eval(object_transform *t)
{
    if (!t->usable)
        return false;
    // The engine variables are refreshed before each evaluation, so the formula sees the current
    // frame.
    expression_set_engine_vars(&t->expr);
    // An evaluation error is reported but does not stop the placement: the nine cells are copied
    // as they stand and the function still returns true. Only a formula marked unusable returns
    // false.
    if (int err = expression_evaluate(&t->expr))
        section_error("objectShader: prepare_object: Expression evaluation Error (%d): %s", err, t->expr.text.c_str());
    for (int i = 0; i < 9; i++)
        t->value[i] = *t->out[i];
    return true;
}

// OpenGL multiplies each call onto the right of the current matrix, so a point meets them in
// reverse: scale, then the turns about Z, Y and X, then the translation. With tx = 5, sx = 2 and
// no rotation, a point at x = 1 lands at 2 * 1 + 5 = 7. Changing the order of the calls changes
// where things land.
void object_transform_apply(const double *o)
{
    glTranslated(o[0], o[1], o[2]);
    glRotated(o[3], 1, 0, 0);
    glRotated(o[4], 0, 1, 0);
    glRotated(o[5], 0, 0, 1);
    glScaled(o[6], o[7], o[8]);
}

// --- objectMorph -----------------------------------------------------------------------

namespace {

// start_shape and end_shape are read-only references, while `shape` is overwritten each frame and
// is the one drawn. Blending from the two fixed ends means rounding errors do not add up from
// frame to frame.
struct morph_data {
    model_ref start_shape, shape, end_shape;
    std::unique_ptr<model_layer> layers;
    int easing = 0;
};

} // namespace

void object_morph_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 2, "2 params needed") ||
        !section_need(s->string_count >= 2, "at least 2 strings needed"))
        return;
    auto d = std::make_unique<morph_data>();
    const char *start = s->strings[0].c_str(), *end = s->strings[1].c_str();
    // The start file is loaded twice, because the drawn copy is overwritten while the other must
    // keep the original positions.
    d->shape.reset(model_load(start, 0));
    d->start_shape.reset(model_load(start, 0));
    if (!section_need(d->start_shape && d->shape, "ObjectMorph: Error loading start object %s", start))
        return;
    d->end_shape.reset(model_load(end, 0));
    if (!section_need(d->end_shape != nullptr, "ObjectMorph: Error loading end object %s", end))
        return;
    // This check must stay ahead of the first run, which walks all three shapes with the same
    // object, vertex, face and corner numbers.
    if (!section_need(same_topology(*d->start_shape, *d->end_shape),
                      "ObjectMorph: start object %s and end object %s differ in objects, vertices or faces", start,
                      end))
        return;
    // Without a layer file the shape is morphed but drawn in no pass.
    if (s->string_count >= 3)
        d->layers = layer_file_load(s->strings[2].c_str());
    // Textures go to `shape`, since neither of the two end shapes is drawn.
    if (s->string_count == 4) {
        std::printf("objectMorph: Base directory found in script. Loading textures...\n");
        model_upload_tex(d->shape.get(), s->strings[3].c_str());
        std::printf("done.\n");
        std::fflush(stdout);
    }
    d->easing = (int)s->params[1];
    // Ownership passes to the section only here. An earlier return destroys d and stores nothing,
    // so object_morph_run finds no data and leaves at once.
    section_vars_set(d.release());
}

void object_morph_run()
{
    section *s = section_current();
    morph_data *d = section_vars<morph_data>();
    if (!d)
        return;
    // An easing other than 1 or 2 keeps f at 1, which shows the end shape for the whole section.
    float f = 1;
    // A section without a duration counts as finished, which also avoids dividing by zero.
    const float t = s->duration > 0 ? s->run_time / s->duration : 1;
    // Easing 1 is linear. Easing 2 starts and stops gently: t = 0.25 gives 0.0625 * 2.5 = 0.15625,
    // t = 0.5 gives 0.5, and t = 1 gives 1.
    if (d->easing == 1)
        f = t;
    else if (d->easing == 2)
        f = t * t * (3 - 2 * t);
    model &shape = *d->shape;
    const model &a = *d->start_shape, &b = *d->end_shape;
    for (size_t i = 0; i < shape.objects.size(); i++) {
        model_object &o = shape.objects[i];
        const model_object &oa = a.objects[i], &ob = b.objects[i];
        // Plain linear blending per coordinate: from 2 to 6 with f = 0.25 gives 2 + 0.25 * 4 = 3.
        for (size_t j = 0; j < o.vertices.size(); j++)
            for (int k = 0; k < 3; k++)
                o.vertices[j].position[k] =
                    oa.vertices[j].position[k] + f * (ob.vertices[j].position[k] - oa.vertices[j].position[k]);
        // An object without texture coordinates has nothing to blend in its corners.
        if (o.uv_set_count == 0)
            continue;
        // Texture coordinates belong to face corners, not vertices, so they need a walk of their
        // own over the faces.
        for (size_t fi = 0; fi < o.faces.size(); fi++)
            for (size_t c = 0; c < o.faces[fi].corners.size(); c++) {
                const model_corner &ca = oa.faces[fi].corners[c], &cb = ob.faces[fi].corners[c];
                o.faces[fi].corners[c].u = ca.u + f * (cb.u - ca.u);
                o.faces[fi].corners[c].v = ca.v + f * (cb.v - ca.v);
            }
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Spline transforms are multiplied on in index order, so that order affects the result. Empty
    // slots are skipped and leave the matrix as it was.
    for (int k = 0; k < s->spline_count; k++) {
        if (!s->splines[k])
            continue;
        spline_values v;
        spline_eval(k, s->run_time, v.v);
        transform_srt(v.v);
    }
    // The positions have just changed, so the normals are computed again before drawing; otherwise
    // lighting and reflections would follow the previous frame's shape.
    model_compute_normals(&shape);
    model_draw_layers(&shape, d->layers.get(), 0);
    glPopMatrix();
}

// The type named here has to be the one object_morph_load stored.
void object_morph_release() { section_vars_free<morph_data>(); }

// --- objectShader ----------------------------------------------------------------------

namespace {

// Works in two ways. Without `positions`, `place` places the single drawn model. With it,
// `place_all` places the whole group and `place` is evaluated for each vertex of `positions`,
// where one copy of `drawn` appears.
struct object_shader_data {
    model_ref drawn, positions;
    std::unique_ptr<model_layer> layers;
    int clear_depth = 0;
    object_transform place, place_all;
    bool placed_all = false;                       // this frame's placement of the whole
    double whole[9] = {};                          // it
    // One placement per position vertex, one array per value, filled by
    // the placement formula a chunk at a time; `placed` of them this frame.
    expression_items per_vertex;
    // `numbers` and `errors` have room for one chunk, but each array in `values` has room for all
    // position vertices, because object_shader_run reads them after all chunks are done.
    std::vector<double> numbers, values[9];
    size_t placed = 0;
    std::vector<int> errors;
};

// The loop in object_shader_advance never hands over more items than this, which is what `numbers`
// and `errors` are sized for.
constexpr size_t PLACE_CHUNK = 256;

} // namespace

void object_shader_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 1, "1 param needed") || !section_need(s->string_count >= 10, "10 strings needed"))
        return;
    auto d = std::make_unique<object_shader_data>();
    // String 0 is the directory part and is used again below to find the textures; string 1
    // completes the path.
    const std::string path = s->strings[0] + s->strings[1];
    d->drawn.reset(model_load(path.c_str(), 1));
    if (!section_need(d->drawn != nullptr, "ObjectShader: Error loading object %s for drawing", path.c_str()))
        return;
    model_upload_tex(d->drawn.get(), s->strings[0].c_str());
    d->layers = layer_file_load(s->strings[2].c_str());
    // The word "default" selects the single-object way: `positions` stays null, and the later
    // functions branch on that.
    if (s->strings[3] != "default") {
        d->positions.reset(model_load(s->strings[3].c_str(), 1));
        if (!section_need(d->positions != nullptr, "ObjectShader: Error loading object %s for sources positioning",
                          s->strings[3].c_str()))
            return;
    }
    // Strings 4 to 6 form the placement of one copy, strings 7 to 9 that of the whole group.
    object_transform_init(&d->place, joined(s, 4));
    object_transform_init(&d->place_all, joined(s, 7));
    if (d->positions && d->place.usable) {
        double *n = d->place.n;
        // `usable` now also depends on the binding, so a formula that cannot run in chunks leaves
        // `placed` at 0 and no copies are drawn. When n has no cell, the input count passed is 0.
        d->place.usable =
            expression_items_bind(&d->place.expr, &d->per_vertex, &n, n ? 1 : 0, d->place.out, 9, true);
        d->numbers.resize(PLACE_CHUNK);
        // Vertices are counted over all objects, since the placements of one object directly
        // follow those of the object before it.
        size_t vertices = 0;
        for (const model_object &o : d->positions->objects)
            vertices += o.vertices.size();
        for (auto &v : d->values)
            v.resize(vertices);
        d->errors.resize(PLACE_CHUNK);
    }
    d->clear_depth = (int)s->params[0];
    section_vars_set(d.release());
}

// The placements of this frame: one for the whole object, or one for all
// and one for each position's vertex (the formula sees the vertex's number
// in n); a placement whose formula did not compile draws nothing.
void object_shader_advance()
{
    object_shader_data *d = section_vars<object_shader_data>();
    if (!d)
        return;
    // Cleared before any early return, so a frame without vertex placements cannot draw with last
    // frame's count.
    d->placed = 0;
    // In this way of working `place` supplies the placement of the whole, and `place_all` is not
    // evaluated at all.
    if (!d->positions) {
        d->placed_all = object_transform_eval(&d->place);
        if (d->placed_all)
            std::copy_n(d->place.value, 9, d->whole);
        return;
    }
    // If the group's placement is unusable the vertex formulas are not run either, since
    // object_shader_run draws nothing without it.
    d->placed_all = object_transform_eval(&d->place_all);
    if (!d->placed_all)
        return;
    std::copy_n(d->place_all.value, 9, d->whole);
    if (!d->place.usable)
        return;   // the same for every vertex: nothing is drawn at them
    object_transform &t = d->place;
    // Set once for the frame; the chunks below differ only in n.
    expression_set_engine_vars(&t.expr);
    const double *in[1] = {d->numbers.data()};
    size_t at = 0;   // the first vertex of the chunk, over all objects
    // n restarts at 1 in each object, while `at` keeps counting. Objects of 300 and 10 vertices
    // run as chunks of 256, 44 and 10 that start at 0, 256 and 300; the last chunk sees n = 1 to
    // 10, and `placed` ends at 310.
    for (const model_object &o : d->positions->objects)
        for (size_t from = 0; from < o.vertices.size(); from += PLACE_CHUNK) {
            const size_t n = std::min(PLACE_CHUNK, o.vertices.size() - from);
            for (size_t j = 0; j < n; j++)
                d->numbers[j] = (double)(from + j + 1);
            // The results are written straight to their final place in `values`, so no copy
            // follows the run.
            double *out[9];
            for (int k = 0; k < 9; k++)
                out[k] = d->values[k].data() + at;
            // Failed items are reported one by one, yet they still count as placed: `at` moves on
            // by the whole chunk, which keeps the numbering in step with the vertices.
            const bool failed = expr_block_run(d->per_vertex.block, in, out, d->errors.data(), n) != EXPR_OK;
            if (failed)
                for (size_t j = 0; j < n; j++)
                    if (d->errors[j])
                        section_error("objectShader: prepare_object: Expression evaluation Error (%d): %s",
                                      d->errors[j], t.expr.text.c_str());
            at += n;
        }
    d->placed = at;
    // The placement's values are the last vertex's, as after evaluations one by one.
    if (at)
        for (int k = 0; k < 9; k++)
            t.value[k] = d->values[k][at - 1];
}

void object_shader_run()
{
    object_shader_data *d = section_vars<object_shader_data>();
    if (!d || !d->placed_all)
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // This is the outer transform; the copies below are placed inside it.
    object_transform_apply(d->whole);
    if (!d->positions) {
        model_draw_layers(d->drawn.get(), d->layers.get(), d->clear_depth);
    } else {
        // While timing, the position vertices are shown as points. Fill mode and texturing must be
        // switched back on, because the copies are drawn next.
        if (demo_state.timing) {
            glDisable(GL_TEXTURE_2D);
            glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
            model_draw_points(d->positions.get());
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            glEnable(GL_TEXTURE_2D);
        }
        // k runs on across objects in the same order in which object_shader_advance filled the
        // arrays. The test against `placed` ends the drawing when no placements were made this
        // frame.
        size_t k = 0;
        for (const model_object &o : d->positions->objects)
            for (size_t j = 0; j < o.vertices.size() && k < d->placed; j++, k++) {
                double value[9];
                for (int v = 0; v < 9; v++)
                    value[v] = d->values[v][k];
                glPushMatrix();
                // The copy is moved to its vertex first, so the formula's values are relative to
                // it: a vertex at x = 3 with tx = 1 puts the copy's origin at x = 4 within the
                // group.
                glTranslatef(o.vertices[j].position[0], o.vertices[j].position[1], o.vertices[j].position[2]);
                object_transform_apply(value);
                model_draw_layers(d->drawn.get(), d->layers.get(), d->clear_depth);
                glPopMatrix();
            }
    }
    glPopMatrix();
}

void object_shader_release() { section_vars_free<object_shader_data>(); }

// --- objectShader2 ---------------------------------------------------------------------

namespace {

// The deformation formula's cells, bound once.
enum deform_cell { X0, Y0, Z0, X, Y, Z, R, N, N0, U0, V0, U, V, DEFORM_CELLS };
// Indexed by deform_cell, so both lists must change together.
constexpr const char *deform_names[DEFORM_CELLS] = {"x0", "y0", "z0", "x", "y", "z", "r", "n", "n0", "u0", "v0", "u", "v"};

// `source` keeps the loaded positions and supplies x0, y0, z0, u0 and v0. `shape` is both input
// and output of the formula, so the deformation builds up from frame to frame until
// object_shader2_init puts the positions back.
struct object_shader2_data {
    model_ref source, shape;
    std::unique_ptr<model_layer> layers;
    int clear_depth = 0;
    expression deform;
    double *cell[DEFORM_CELLS] = {};
    bool deform_usable = false;
    // The formula over a chunk of vertices, then of face corners: each
    // pass sets its own cells (the others keep what the last item left).
    expression_items vertex_items, corner_items;
    std::vector<double> values[DEFORM_CELLS];    // a chunk's inputs and outputs, by cell
    std::vector<double> outputs[DEFORM_CELLS];
    std::vector<int> errors;
    std::vector<model_corner *> corners;          // the chunk's face corners
    object_transform place;
    bool placed = false;   // this frame's placement evaluated
};

// deform_bind and deform_chunk must be given the same lists: position k in the list is the only
// link between a bound cell and its array.
constexpr deform_cell vertex_inputs[] = {R, X0, Y0, Z0, X, Y, Z, N, N0};
constexpr deform_cell vertex_outputs[] = {X, Y, Z};
// R is not set for corners. Here X, Y and Z hold the moved vertex position, N the corner's number
// within its face and N0 the object's face count.
constexpr deform_cell corner_inputs[] = {X, Y, Z, N, N0, U0, V0, U, V};
// Whatever the formula assigns to x, y or z during the corner pass is dropped; only u and v are
// taken.
constexpr deform_cell corner_outputs[] = {U, V};
constexpr size_t DEFORM_CHUNK = 256;

template <size_t I, size_t O>
bool deform_bind(object_shader2_data *d, expression_items *items, const deform_cell (&in)[I],
                 const deform_cell (&out)[O])
{
    // Turns cell numbers into the pointers found at load. The lists' lengths come from the
    // template arguments, so the arrays always match them in size.
    double *cells[I];
    const double *reads[O];
    for (size_t k = 0; k < I; k++)
        cells[k] = d->cell[in[k]];
    for (size_t k = 0; k < O; k++)
        reads[k] = d->cell[out[k]];
    return expression_items_bind(&d->deform, items, cells, (int)I, reads, (int)O);
}

// The formula over the first n items of the chunk's arrays; a failing item
// is reported, as every one is.
template <size_t I, size_t O>
void deform_chunk(object_shader2_data *d, expression_items *items, const deform_cell (&in)[I],
                  const deform_cell (&out)[O], size_t n)
{
    const double *arrays[I];
    double *results[O];
    for (size_t k = 0; k < I; k++)
        arrays[k] = d->values[in[k]].data();
    for (size_t k = 0; k < O; k++)
        results[k] = d->outputs[out[k]].data();
    // Results are left in `outputs` even when some items failed, and the caller copies them back
    // either way.
    if (expr_block_run(items->block, arrays, results, d->errors.data(), n) == EXPR_OK)
        return;
    for (size_t j = 0; j < n; j++)
        if (d->errors[j])
            section_error("objectShader2: prepare_object: Expression evaluation Error (%d): %s", d->errors[j],
                          d->deform.text.c_str());
}

void deform(object_shader2_data *d)
{
    expression_set_engine_vars(&d->deform);
    // After the first frame these sizes no longer change, so the resizing costs nothing.
    for (auto &v : d->values)
        v.resize(DEFORM_CHUNK);
    for (auto &v : d->outputs)
        v.resize(DEFORM_CHUNK);
    d->errors.resize(DEFORM_CHUNK);
    for (size_t i = 0; i < d->source->objects.size(); i++) {
        const model_object &src = d->source->objects[i];
        model_object &dst = d->shape->objects[i];
        // The vertices, a chunk at a time.
        for (size_t from = 0; from < src.vertices.size(); from += DEFORM_CHUNK) {
            // The last chunk takes what remains: 600 vertices run as 256, 256 and 88.
            const size_t n = std::min(DEFORM_CHUNK, src.vertices.size() - from);
            for (size_t j = 0; j < n; j++) {
                const float *p = dst.vertices[from + j].position;
                const float *p0 = src.vertices[from + j].position;
                // r is the distance of the current, already deformed vertex from the origin: (3,
                // 4, 0) gives 5. The casts make the squares and the sum double precision.
                d->values[R][j] = std::sqrt((double)p[0] * p[0] + (double)p[1] * p[1] + (double)p[2] * p[2]);
                d->values[X0][j] = p0[0];
                d->values[Y0][j] = p0[1];
                d->values[Z0][j] = p0[2];
                d->values[X][j] = p[0];
                d->values[Y][j] = p[1];
                d->values[Z][j] = p[2];
                // n counts from 0 here and restarts in each object; the first vertex of a second
                // chunk gets 256. n0 is the object's vertex count.
                d->values[N][j] = (double)(from + j);
                d->values[N0][j] = (double)src.vertices.size();
            }
            deform_chunk(d, &d->vertex_items, vertex_inputs, vertex_outputs, n);
            // Positions are written back after the chunk has run, and a vertex's inputs come from
            // that vertex alone, so the chunk size does not influence the result.
            for (size_t j = 0; j < n; j++) {
                float *p = dst.vertices[from + j].position;
                p[0] = (float)d->outputs[X][j];
                p[1] = (float)d->outputs[Y][j];
                p[2] = (float)d->outputs[Z][j];
            }
        }
        // Then every face's corners, in the same chunks.
        std::vector<model_corner *> &corners = d->corners;
        corners.clear();
        size_t n = 0;
        // Runs the corners gathered so far and stores their u and v through the kept pointers.
        // These stay valid because the faces are not resized while deforming. It resets n, so the
        // gathering loop starts again at index 0.
        auto flush = [&] {
            deform_chunk(d, &d->corner_items, corner_inputs, corner_outputs, n);
            for (size_t j = 0; j < n; j++) {
                corners[j]->u = (float)d->outputs[U][j];
                corners[j]->v = (float)d->outputs[V][j];
            }
            corners.clear();
            n = 0;
        };
        // All vertices of the object have moved by now, so the corner formula sees this frame's
        // positions. Merging the two passes would mix old and new ones.
        for (size_t f = 0; f < src.faces.size(); f++)
            for (size_t k = 0; k < src.faces[f].corners.size(); k++) {
                model_corner &corner = dst.faces[f].corners[k];
                const float *p = dst.vertices[corner.vertex].position;
                d->values[X][n] = p[0];
                d->values[Y][n] = p[1];
                d->values[Z][n] = p[2];
                d->values[N][n] = (double)k;
                d->values[N0][n] = (double)src.faces.size();
                d->values[U0][n] = src.faces[f].corners[k].u;
                d->values[V0][n] = src.faces[f].corners[k].v;
                // u and v carry on from the last frame, while u0 and v0 above come from the
                // untouched source.
                d->values[U][n] = corner.u;
                d->values[V][n] = corner.v;
                corners.push_back(&corner);
                // Flushing as soon as the chunk is full keeps the next write inside the arrays. A
                // face may be split between two chunks, since each corner is evaluated on its own.
                if (++n == DEFORM_CHUNK)
                    flush();
            }
        // Corners left over from a partly filled chunk, before the next object begins.
        if (n)
            flush();
    }
    // Done once, after the last object, because normals depend on the final positions.
    model_compute_normals(d->shape.get());
}

} // namespace

void object_shader2_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 1, "ObjectShader: 1 param needed") ||
        !section_need(s->string_count >= 9, "ObjectShader2: 9 strings needed"))
        return;
    auto d = std::make_unique<object_shader2_data>();
    const std::string path = s->strings[0] + s->strings[1];
    // Both copies come from the same file, so their objects, vertices and corners correspond by
    // index, which deform relies on.
    d->source.reset(model_load(path.c_str(), 1));
    d->shape.reset(model_load(path.c_str(), 0));
    if (!section_need(d->source && d->shape, "ObjectShader2: Error loading %s%s", s->strings[0].c_str(),
                      s->strings[1].c_str()))
        return;
    model_upload_tex(d->shape.get(), s->strings[0].c_str());
    d->deform.text = joined(s, 3);
    initExpression(&d->deform);
    d->deform_usable = d->deform.error == EXPR_OK;
    // Cells are requested for the whole list, whether or not the formula uses a name, because the
    // chunk bindings refer to all of them.
    for (int i = 0; i < DEFORM_CELLS; i++)
        d->cell[i] = expression_variable(&d->deform, deform_names[i]);
    // If any of these steps fails, just the deformation is off; the model is still placed and
    // drawn in its loaded shape.
    d->deform_usable = d->deform_usable && d->cell[0] &&
                       deform_bind(d.get(), &d->vertex_items, vertex_inputs, vertex_outputs) &&
                       deform_bind(d.get(), &d->corner_items, corner_inputs, corner_outputs);
    object_transform_init(&d->place, joined(s, 6));
    d->layers = layer_file_load(s->strings[2].c_str());
    d->clear_depth = (int)s->params[0];
    section_vars_set(d.release());
}

void object_shader2_init()
{
    object_shader2_data *d = section_vars<object_shader2_data>();
    if (!d)
        return;
    // Starting the section again must not continue from the deformation the last showing ended
    // with.
    for (size_t i = 0; i < d->source->objects.size(); i++) {
        const model_object &src = d->source->objects[i];
        model_object &dst = d->shape->objects[i];
        for (size_t k = 0; k < src.vertices.size(); k++)
            std::memcpy(dst.vertices[k].position, src.vertices[k].position, sizeof src.vertices[k].position);
    }
    // The positions were written directly, so the revision is raised by hand.
    d->shape->revision++;
}

// The vertices move from where the last frame left them.
void object_shader2_advance()
{
    object_shader2_data *d = section_vars<object_shader2_data>();
    if (!d)
        return;
    // Placement comes first: without it nothing will be drawn, so the deformation is skipped as
    // well.
    d->placed = object_transform_eval(&d->place);
    if (d->placed && d->deform_usable)
        deform(d);
}

void object_shader2_run()
{
    object_shader2_data *d = section_vars<object_shader2_data>();
    if (!d || !d->placed)
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    object_transform_apply(d->place.value);
    model_draw_layers(d->shape.get(), d->layers.get(), d->clear_depth);
    glPopMatrix();
}

void object_shader2_release() { section_vars_free<object_shader2_data>(); }

// --- macroBox --------------------------------------------------------------------------

namespace {

// A cube reaching 10 units each way. Corners 0 to 3 lie at y = -10 and 4 to 7 at y = 10; box_faces
// picks four of them for each side.
constexpr float box_corners[8][3] = {{10, -10, 10}, {10, -10, -10}, {-10, -10, -10}, {-10, -10, 10},
                                     {10, 10, 10},  {10, 10, -10},  {-10, 10, -10},  {-10, 10, 10}};
constexpr int box_faces[6][4] = {{2, 1, 0, 3}, {5, 6, 7, 4}, {6, 2, 3, 7}, {1, 5, 4, 0}, {0, 4, 7, 3}, {2, 6, 5, 1}};
// The coordinates stop 0.01 short of the picture's edges, so that filtering does not reach over
// the border and draw visible seams along the box.
constexpr float box_coords[4][2] = {{0.99f, 0.99f}, {0.01f, 0.99f}, {0.01f, 0.01f}, {0.99f, 0.01f}};

struct skybox_data {
    texture_ref picture;    // -1: the sky box does not exist
    float alpha_from = 0, alpha_to = 0;
    int passes = 0;
};

// Around the camera, with depth writes off so it hides nothing drawn later.
void skybox_draw(int slot, const camera *c, int buffer)
{
    glDepthMask(GL_FALSE);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Moving the box to the camera cancels the camera's own movement, so the walls stay equally
    // far away however far it travels.
    glTranslatef(c->position.x, c->position.y, c->position.z);
    glRotatef(270, 1, 0, 0);
    // A buffer number of 0 or more selects a render buffer and shrinks the texture coordinates by
    // the screen aspect; -1 selects the loaded picture at full coordinates.
    const float scale = buffer >= 0 ? 1.0f / screen_aspect : 1.0f;
    if (buffer < 0)
        tex_bind(slot);
    for (const int *face : box_faces) {
        if (buffer >= 0)
            tex_bind(rtt_buffer[buffer]);
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2f(box_coords[k][0] * scale, box_coords[k][1] * scale);
            glVertex3fv(box_corners[face[k]]);
        }
        glEnd();
    }
    glPopMatrix();
    glDepthMask(GL_TRUE);
}

} // namespace

void macro_box_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 6, "macrobox: 6 params needed") ||
        !section_need(s->string_count == 1, "macrobox: 1 string needed"))
        return;
    // Parameter 4 chooses the source: 1 is the loaded picture, 2 is the render buffer in parameter
    // 5. With any other value macro_box_run draws no box.
    const bool from_buffer = s->params[4] == 2;
    // The number is later used as an index into rtt_buffer and as a shift count in
    // macro_box_carry, so it is checked here once.
    if (from_buffer && !section_need(s->params[5] >= 0 && s->params[5] < RTT_BUFFERS,
                                     "macrobox: Invalid texture buffer number: %i", (int)s->params[5]))
        return;
    auto d = std::make_unique<skybox_data>();
    const int slot = tex_load(s->strings[0].c_str(), 1);
    d->picture.slot = slot;
    // The picture is uploaded only if it is the one to be drawn. Even in buffer mode its slot must
    // be valid, because macro_box_run refuses to draw without it.
    if (slot >= 0) {
        tex_set_flags(slot, TEX_NO_MIPMAP | TEX_CLAMP);
        if (!from_buffer) {
            tex_set_flags(slot, TEX_NO_MIPMAP | TEX_CLAMP_TO_EDGE);
            tex_upload(slot, 1);
        }
    }
    d->passes = (int)s->params[0];
    d->alpha_from = s->params[1];
    d->alpha_to = s->params[2];
    section_vars_set(d.release());
}

void macro_box_run()
{
    section *s = section_current();
    skybox_data *d = section_vars<skybox_data>();
    if (!d)
        return;
    // The camera gives the box its centre, and its matrices are applied again at the end, so
    // nothing can be drawn without one.
    if (!current_camera) {
        dkernel_trace("macrobox: no camera is present");
        return;
    }
    if (d->picture.slot < 0) {
        dkernel_trace("macrobox: skybox does not exist");
        return;
    }
    if (s->blend) {
        glEnable(GL_BLEND);
        glBlendFunc(s->blend_src, s->blend_dst);
    }
    // Alpha moves linearly over the section: from 0 to 1 over a duration of 4, a run time of 1
    // gives 0.25. Without a duration it stays at the starting value.
    float a = d->alpha_from;
    if (s->duration > 0)
        a += (d->alpha_to - d->alpha_from) * s->run_time / s->duration;
    if (s->params[3] == 1)
        a *= beat;
    glColor4f(0, 0, 0, a);
    // Each pass turns the box on the projection matrix, which means around the viewer, after the
    // camera's view has been applied. Passes lie 26 degrees apart and turn one degree per unit of
    // run time: at 10 they stand at 10, 36, 62 and so on.
    for (int p = 0; p < d->passes; p++) {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glRotatef(s->run_time + 26.0f * (float)p, 1, 2, 0);
        if (s->params[4] == 1)
            skybox_draw(d->picture.slot, current_camera, -1);
        else if (s->params[4] == 2)
            skybox_draw(d->picture.slot, current_camera, (int)s->params[5]);
        // skybox_draw leaves the modelview matrix selected, so the projection has to be selected
        // again or the wrong stack would be popped.
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
    }
    // Later sections expect opaque colour and the camera's own matrices.
    glColor4f(0, 0, 0, 1);
    camera_apply_projection(current_camera);
    camera_apply_view(current_camera);
    if (s->blend)
        glDisable(GL_BLEND);
}

section_carry macro_box_carry(const section *s)
{
    if (s->params[4] != 2)
        return {};
    // One bit per buffer: buffer 3 gives the mask 8.
    return {CARRY_BUFFER_READ, 1u << (int)s->params[5], 0};
}

void macro_box_release() { section_vars_free<skybox_data>(); }
