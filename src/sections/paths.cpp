// Path, ray and paint sections: a trail of sprites laid along a spline as time
// passes, lightning whose jitter creeps every frame and is sometimes drawn
// anew, and a picture revealed from its left edge under a brush of sprites.
#include "sections/paths.h"

#include "core/messages.h"
#include "gfx/draw2d.h"
#include "sections/toolkit.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// -1 or +1 from the low bit of the generator (1 gives -1).
float random_sign() { return (rand_next() & 1) ? -1.0f : 1.0f; }

// A count from a param or channel, truncated toward zero and held to 0..max.
int count_within(float v, int max)
{
    // The test is negated so that NaN also gives 0, as a plain v <= 0 would let it through.
    if (!(v > 0))
        return 0;
    // The limit is compared as a float before the cast, because converting a float too large for
    // an int is undefined. With max 100, 7.9 gives 7 and 250 gives 100.
    return v >= (float)max ? max : (int)v;
}

} // namespace

// --- pathway -------------------------------------------------------------------------

void pathway_emit(pathway_vars *d, float now)
{
    // The first sprite is due at time 0, so before that nothing may be laid.
    if (now < 0)
        return;
    const float step = 1 / d->rate;
    float t = 0;
    spline_values v;
    // Sprite i is due at i / rate, and the walk starts again from time 0 on each call. Active
    // sprites are passed over but still advance t. At rate 10 and now 0.25, sprites 0, 1 and 2 are
    // laid at times 0, 0.1 and 0.2, then t reaches 0.3 and the loop ends.
    for (sprite_item &it : d->set.items) {
        if (!it.active) {
            // The spline is read at the sprite's own due time and not at `now`, so a slow frame
            // that lays several sprites still spaces them along the path.
            spline_eval(0, t, v.v);
            std::copy(v.v, v.v + 3, d->head);
            it.active = 1;
            std::copy(d->head, d->head + 3, it.position);
        }
        t += step;
        if (!(now >= t))
            break;
    }
}

void pathway_load()
{
    section *s = section_current();
    // A failed check returns before any vars are set. The rate must be above 0 because
    // pathway_emit divides by it.
    if (!section_need(s->param_count == 5, "5 params needed") ||
        !section_need(s->string_count == 1, "1 string needed") ||
        !section_need(s->spline_count == 1, "1 spline needed") ||
        !section_need(s->params[0] > 0, "pathway: sprites per second must be above 0"))
        return;
    auto d = std::make_unique<pathway_vars>();
    d->rate = s->params[0];
    std::copy(s->params + 2, s->params + 5, d->colour);
    // A section of 20 seconds at 50 sprites a second wants 1000. A fractional result is cut down,
    // and a section that ends before it starts gets none.
    const float wanted = (s->end - s->start) * d->rate;
    if (wanted > (float)PATHWAY_MAX_SPRITES)
        dkernel_warning("pathway: section '%s' asks for %.0f sprites; it lays the first %d", s->id, wanted,
                        PATHWAY_MAX_SPRITES);
    sprite_set_new(&d->set, count_within(wanted, PATHWAY_MAX_SPRITES), s->params[1]);
    d->texture = tex_load(s->strings[0].c_str(), 1);
    tex_set_flags(d->texture, TEX_MODULATE);
    tex_upload(d->texture, 1);
    d->set.textures.emplace_back(d->texture);
    section_vars_set(d.release());
}

void pathway_init()
{
    pathway_vars *d = section_vars<pathway_vars>();
    if (!d)
        return;
    // Each item is replaced whole, so nothing from an earlier cycle survives, and then gets its
    // colour and a random drift.
    for (sprite_item &it : d->set.items) {
        it = sprite_item{};
        it.tint[0] = d->colour[0];
        it.tint[1] = d->colour[1];
        it.tint[2] = d->colour[2];
        it.tint[3] = 1;
        // All three signs are drawn before the three magnitudes, and the magnitudes are handed out
        // from z back to x. Changing either order changes the motion that a given random sequence
        // produces.
        float sign[3], magnitude[3];
        for (float &x : sign)
            x = random_sign();
        for (float &x : magnitude)
            x = (float)(rand_next() % 100);
        // A magnitude is 0 to 99, so each component stays within 0.198 either way; 50 with sign -1
        // gives -0.1.
        it.acceleration[2] = magnitude[0] * sign[0] * 0.002f;
        it.acceleration[1] = magnitude[1] * sign[1] * 0.002f;
        it.acceleration[0] = magnitude[2] * sign[2] * 0.002f;
        it.life = 1000;
    }
    // Each cycle's first step is the time since its start.
    d->last_time = 0;
}

void pathway_advance()
{
    section *s = section_current();
    pathway_vars *d = section_vars<pathway_vars>();
    if (!d)
        return;
    // Laying comes before updating, so a sprite laid in this frame is in the set when the step is
    // applied.
    pathway_emit(d, s->run_time);
    sprite_set_update(s->run_time - d->last_time, &d->set);
    d->last_time = s->run_time;
}

void pathway_run()
{
    pathway_vars *d = section_vars<pathway_vars>();
    if (!d)
        return;
    draw_debug_axes();
    glMatrixMode(GL_MODELVIEW);
    // The push acts on whichever matrix stack is selected, so the modelview mode has to be set
    // first.
    glPushMatrix();
    glEnable(GL_BLEND);
    // Additive blending: overlapping sprites brighten each other, and the result does not depend
    // on their order.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    sprite_set_draw(&d->set);
    glDisable(GL_BLEND);
    glPopMatrix();
}

void pathway_release() { section_vars_free<pathway_vars>(); }

// --- ray -------------------------------------------------------------------------------

std::vector<ray_pass> ray_passes(float width)
{
    // Passes go from wide and faint to narrow and strong. Width 3 gives widths 3, 2, 1 with alphas
    // 1/3, 2/3, 1. A width of 0 or less gives no passes.
    std::vector<ray_pass> passes;
    width = std::min(width, RAY_MAX_WIDTH);
    for (int i = 0; (float)i < width; i++)
        passes.push_back({width - (float)i, (float)(i + 1) / width});
    return passes;
}

namespace {

// Replaces the offsets of all segments with fresh ones, each smaller than the amplitude. With
// amplitude 2, a magnitude of 500 and sign -1 give -1.
void jitter_fill(ray_vars *d)
{
    for (int s = 0; s < d->segments; s++)
        for (int axis = 0; axis < 3; axis++) {
            const float sign = random_sign();
            const float magnitude = (float)(rand_next() % 1000);
            d->jitter[(size_t)s * 3 + (size_t)axis] = magnitude * d->jitter_amplitude * sign * 0.001f;
        }
}

// One ray: its jitter creeps, then its segments' ends are laid from the
// start, into `points` (segments + 1 points).
void ray_shape(ray_vars *d, float *points)
{
    float seg_start[3], seg_end[3];
    std::copy(d->ray_start, d->ray_start + 3, seg_start);
    std::copy(seg_start, seg_start + 3, points);
    for (int s = 0; s < d->segments; s++) {
        float *jitter = &d->jitter[(size_t)s * 3];
        for (int axis = 0; axis < 3; axis++) {
            const float sign = random_sign();
            const float magnitude = (float)(rand_next() % 100);
            // The step is added to the old offset, at most 0.099 of the amplitude a time, so the
            // offsets wander until jitter_fill replaces them. The rays share one jitter array, so
            // each ray carries on from the shape of the one before it.
            jitter[axis] += magnitude * d->jitter_amplitude * sign * 0.001f;
        }
        const int k = s + 1;
        for (int axis = 0; axis < 3; axis++) {
            const float span = d->ray_end[axis] - d->ray_start[axis];
            // Unpinned, each end builds on the previous one, so offsets add up and the ray may
            // miss ray_end. Pinned, each point is offset from the straight line by its own jitter
            // alone and the last is exactly ray_end. From 0 to 10 in 4 segments, the first pinned
            // point is 2.5 plus its jitter.
            if (!d->pinned)
                seg_end[axis] = seg_start[axis] + span / (float)d->segments + jitter[axis];
            else if (k == d->segments)
                seg_end[axis] = d->ray_end[axis];
            else
                seg_end[axis] = d->ray_start[axis] + span * (float)k / (float)d->segments + jitter[axis];
        }
        std::copy(seg_end, seg_end + 3, points + (size_t)k * 3);
        std::copy(seg_end, seg_end + 3, seg_start);
    }
}

void ray_draw(const ray_vars *d, const float *points)
{
    const float width = std::min(d->width, RAY_MAX_WIDTH);
    for (int s = 0; s < d->segments; s++)
        for (int i = 0; (float)i < width; i++) {
            glLineWidth(width - (float)i);
            glColor4f(d->ray_color[0], d->ray_color[1], d->ray_color[2], (float)(i + 1) / width);
            glBegin(GL_LINES);
            glVertex3fv(points + (size_t)s * 3);
            glVertex3fv(points + (size_t)(s + 1) * 3);
            glEnd();
        }
}

} // namespace

void ray_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 2, "2 params needed") ||
        !section_need(s->spline_count == 2, "2 splines needed"))
        return;
    const float segments = s->params[1];
    // The upper bound lets a fraction above the maximum through, since the cast below cuts it off.
    // Checking the float first also keeps NaN and huge values away from that cast.
    if (!section_need(segments >= 1 && segments < (float)RAY_MAX_SEGMENTS + 1,
                      "ray: segments per ray must lie in 1..%d", RAY_MAX_SEGMENTS))
        return;
    auto d = std::make_unique<ray_vars>();
    d->pinned = (uint8_t)param_int(s->params[0]);
    d->segments = (int)segments;
    // The jitter is filled as a refill fills it, drawing its six numbers a
    // segment; the shape spline has not given an amplitude yet, so the bolt
    // starts straight and its jitter creeps from the first frame.
    d->jitter.assign(((size_t)d->segments + 1) * 3, 0.0f);
    jitter_fill(d.get());
    section_vars_set(d.release());
}

// The shape and colour splines, then every ray's jitter and points; the
// random generator is drawn from in the order the rays are drawn.
void ray_advance()
{
    section *s = section_current();
    ray_vars *d = section_vars<ray_vars>();
    if (!d)
        return;
    // The first spline's values in order: start point, end point, jitter amplitude, line width,
    // refill chance and number of rays.
    spline_values c;
    spline_eval(0, s->run_time, c.v);
    std::copy(c.v, c.v + 3, d->ray_start);
    std::copy(c.v + 3, c.v + 6, d->ray_end);
    d->jitter_amplitude = c.v[6];
    d->width = c.v[7];
    d->regen_chance = c.v[8];
    d->ray_count = count_within(c.v[9], RAY_MAX_COUNT);
    spline_values colour;
    spline_eval(1, s->run_time, colour.v);
    std::copy(colour.v, colour.v + 3, d->ray_color);
    const size_t per_ray = ((size_t)d->segments + 1) * 3;
    // One block of segments + 1 points for each ray. ray_run finds the blocks with the same
    // stride, so the two must agree.
    d->points.resize(per_ray * (size_t)d->ray_count);
    for (int r = 0; r < d->ray_count; r++) {
        // p runs from 0 to 0.999, so a chance of 0 never refills, 1 always does, and 0.25 does so
        // about one time in four. The number is drawn for each ray whatever the chance.
        const float p = (float)(rand_next() % 1000) * 0.001f;
        if (d->regen_chance > p)
            jitter_fill(d);
        ray_shape(d, d->points.data() + per_ray * (size_t)r);
    }
}

void ray_run()
{
    ray_vars *d = section_vars<ray_vars>();
    if (!d)
        return;
    // The rays are plain coloured lines, so texturing is off while they are drawn and goes back on
    // at the end, with the line width back at 1.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    const size_t per_ray = ((size_t)d->segments + 1) * 3;
    for (int r = 0; r < d->ray_count; r++)
        ray_draw(d, d->points.data() + per_ray * (size_t)r);
    glLineWidth(1);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
}

void ray_release() { section_vars_free<ray_vars>(); }

// --- paintex ---------------------------------------------------------------------------

void paintex_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 1, "1 param needed") ||
        !section_need(s->string_count == 2, "2 strings needed") ||
        !section_need(s->spline_count == 1, "1 spline needed"))
        return;
    auto d = std::make_unique<paint_vars>();
    d->image = texture_ref(tex_load(s->strings[0].c_str(), 1));
    const texture *t = tex_get(d->image.slot);
    // Returning here frees the vars through the unique_ptr and sets none, so paintex_init and
    // paintex_run do nothing.
    if (!t)
        return;
    tex_set_flags(d->image.slot, TEX_NO_MIPMAP);
    // paintex_run reads the picture's pixels to colour the brush, so they are asked for before the
    // upload.
    tex_keep_pixels(d->image.slot, 1);
    tex_upload(d->image.slot, 1);
    // One brush sprite for each row of the picture.
    sprite_set_new(&d->set, t->height, s->params[0]);
    const int brush = tex_load(s->strings[1].c_str(), 1);
    tex_set_flags(brush, TEX_NO_MIPMAP | TEX_MODULATE);
    d->set.textures.emplace_back(brush);
    for (sprite_item &it : d->set.items)
        it.active = 1;
    sprite_set_upload(&d->set);
    image_quad_init(&d->quad, d->image.slot, t->width, t->height);
    section_vars_set(d.release());
}

void paintex_init()
{
    paint_vars *d = section_vars<paint_vars>();
    if (!d)
        return;
    const texture *t = tex_get(d->image.slot);
    // paintex_run moves two of the quad's corners, so the quad is set up again from the picture's
    // size.
    image_quad_init(&d->quad, d->image.slot, t->width, t->height);
}

void paintex_run()
{
    section *s = section_current();
    paint_vars *d = section_vars<paint_vars>();
    if (!d)
        return;
    const texture *t = tex_get(d->image.slot);
    glDisable(GL_DEPTH_TEST);
    section_settings_begin(s);

    // A section without a duration counts as fully revealed, which also avoids dividing by zero.
    const float share = s->duration > 0 ? s->run_time / s->duration : 1;
    const double left = -t->width / 2.0, right = t->width / 2.0;
    const double edge = left + (right - left) * share;
    // The right side's corners and texture coordinates move by the same share, so the picture is
    // uncovered and not squeezed. For a width of 200 and share 0.25 the edge is at -50 and the
    // texture is cut at 0.25.
    d->quad.corners[1][0] = d->quad.corners[2][0] = edge;
    d->quad.tex_coords[1][0] = d->quad.tex_coords[2][0] = share;

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    spline_values c;
    spline_eval(0, s->run_time, c.v);
    // Set before both draws, so the brush stays on the edge of the picture however the spline
    // moves it.
    transform_srt(c.v);
    image_quad_draw(&d->quad);

    // The inner clamp bounds the float before the cast, the outer one makes it a valid column. At
    // share 1 a width of 200 gives 200, held to 199.
    const int column = std::clamp((int)std::clamp((float)t->width * share, -1.0f, (float)t->width), 0, t->width - 1);
    const double top = t->height / 2.0;
    for (size_t j = 0; j < d->set.items.size(); j++) {
        sprite_item &it = d->set.items[j];
        unsigned char rgb[3] = {};
        // Without kept pixels rgb stays zero and the brush is tinted black.
        if (t->pixels)
            tex_pixel_rgb(t, column, (int)j, rgb);
        it.active = 1;
        it.position[0] = (float)edge;
        // Row 0 is at the top and y falls by one a row: for a height of 100, row 0 is at 50 and
        // row 99 at -49.
        it.position[1] = (float)(t->height - (double)j - top);
        it.position[2] = 0;
        it.tint[0] = rgb[0] / 255.0f;
        it.tint[1] = rgb[1] / 255.0f;
        it.tint[2] = rgb[2] / 255.0f;
        it.tint[3] = 0.3f;
    }
    sprite_set_draw(&d->set);

    glPopMatrix();
    section_settings_end(s);
    glEnable(GL_DEPTH_TEST);
}

void paintex_release() { section_vars_free<paint_vars>(); }
