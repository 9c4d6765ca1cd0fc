// Camera and light sections. A camera follows a spline of 12 or 13 channels
// or is flown by hand; a light takes its colours and direction from two
// splines. A section whose requirements failed keeps no data and does
// nothing.
#include "sections/scene.h"

#include "gfx/draw2d.h"
#include "gfx/video.h"
#include "models/camera.h"
#include "sections/toolkit.h"

#include <GL/glew.h>

#include <memory>

namespace {

// Load creates a record only when the section's requirements hold; the later callbacks fetch it
// and return at once when there is none. The camera works in two steps: advance places it from the
// spline or by hand, then run hands its projection and view to GL. The light does its work in run,
// and end switches it off again. Release deletes the record.
constexpr int CAMERA_CHANNELS_WITH_ROLL = 13;

struct camera_data {
    std::unique_ptr<camera> cam;
    float mode = 0;   // 1: flown by hand; otherwise spline 0
    // current_camera is a plain pointer to a camera owned here, so it is cleared while cam still
    // exists; a camera set by another section is left alone.
    ~camera_data()
    {
        if (current_camera == cam.get())
            current_camera = nullptr;
    }
};

struct light_data {
    GLenum light = GL_LIGHT0;
    float ambient[4] = {0, 0, 0, 1}, diffuse[4] = {0, 0, 0, 1}, specular[4] = {0, 0, 0, 1};
    float position[4] = {0, 0, 0, 0};   // w = 0: a directional light
};

} // namespace

void camera_section_load()
{
    section *s = section_current();
    if (!section_need(s->spline_count == 1, "1 spline needed") || !section_need(s->param_count == 1, "1 float needed"))
        return;
    camera_data *d = section_vars_set(new camera_data);
    d->cam.reset(camera_new(1));
    camera *c = d->cam.get();
    camera_set_position(c, 0, 0, 0);
    camera_set_angles(c, 0, 0, 0);
    camera_set_target(c, 0, 0, -100);
    camera_set_perspective(c, 90, screen_aspect);
    camera_set_clip(c, 0.1f, 500);
    camera_set_roll(c, 0);
    d->mode = s->params[0];
}

// The camera moves (along its spline, or flown by hand) and is the frame's
// camera from here on.
void camera_section_advance()
{
    section *s = section_current();
    camera_data *d = section_vars<camera_data>();
    if (!d)
        return;
    camera *c = d->cam.get();
    current_camera = c;
    if (d->mode == 1) {
        camera_fly(c, demo_state.frame_time);
    } else if (s->spline_count >= 1 && s->splines[0]) {
        spline_values v;
        // Channels 0 to 2 are the position, 3 to 5 the angles, 6 to 8 the target, 9 the
        // perspective angle, 10 and 11 the clip distances.
        spline_eval(0, s->run_time, v.v);
        camera_set_position(c, v.v[0], v.v[1], v.v[2]);
        camera_set_angles(c, v.v[3], v.v[4], v.v[5]);
        camera_set_target(c, v.v[6], v.v[7], v.v[8]);
        camera_set_perspective(c, v.v[9], screen_aspect);
        camera_set_clip(c, v.v[10], v.v[11]);
        // A spline of 12 channels keeps the roll of 0 set at load.
        if (s->splines[0]->channels == CAMERA_CHANNELS_WITH_ROLL)
            camera_set_roll(c, v.v[12]);
    }
}

void camera_section_run()
{
    camera_data *d = section_vars<camera_data>();
    if (!d)
        return;
    camera *c = d->cam.get();
    // Set again because another camera section may have advanced in between and taken
    // current_camera.
    current_camera = c;
    camera_apply_projection(c);
    camera_apply_view(c);
}

void camera_section_release() { section_vars_free<camera_data>(); }

void light_load()
{
    section *s = section_current();
    if (!section_need(s->param_count == 1, "1 param needed") || !section_need(s->spline_count == 2, "2 splines needed"))
        return;
    // The cast drops the fraction, so 2.9 selects light 2. GL numbers its lights in sequence from
    // GL_LIGHT0 and guarantees at least 8.
    const int index = (int)s->params[0];
    if (!section_need(index >= 0 && index <= 7, "Invalid light index"))
        return;
    light_data *d = section_vars_set(new light_data);
    d->light = GL_LIGHT0 + (GLenum)index;
}

void light_run()
{
    section *s = section_current();
    light_data *d = section_vars<light_data>();
    if (!d || !s->splines[0] || !s->splines[1])
        return;
    spline_values colours, direction;
    spline_eval(0, s->run_time, colours.v);
    spline_eval(1, s->run_time, direction.v);
    for (int k = 0; k < 3; k++) {
        d->ambient[k] = colours.v[k];
        d->diffuse[k] = colours.v[3 + k];
        d->specular[k] = colours.v[6 + k];
        d->position[k] = direction.v[k];
    }
    glEnable(d->light);
    glLightfv(d->light, GL_AMBIENT, d->ambient);
    glLightfv(d->light, GL_DIFFUSE, d->diffuse);
    glLightfv(d->light, GL_SPECULAR, d->specular);
    // GL transforms the position by the modelview matrix current at this call, so the camera's
    // view has to be applied earlier in the frame for the direction to be in world space.
    glLightfv(d->light, GL_POSITION, d->position);
    draw_debug_axes();
}

void light_end()
{
    if (const light_data *d = section_vars<light_data>())
        glDisable(d->light);
}

void light_release() { section_vars_free<light_data>(); }
