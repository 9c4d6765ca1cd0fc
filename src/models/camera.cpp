// Cameras and their interactive flight.
#include "models/camera.h"

#include "core/demo.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Turns camera records into GL matrices and flies a camera from the keyboard and mouse.
// camera_view_matrix builds the modelview from nothing but the record; camera_apply_view loads it
// and writes the matrix rows back as the right, up and back axes. camera_move_forward and
// camera_strafe step along those stored axes, so a view has to be applied before a new camera can
// move. camera_fly feeds both through two speeds that belong to the file, not to a camera, and so
// carry over when another camera is passed.
camera *current_camera = nullptr;

namespace {

// Survive from frame to frame and from one camera section to the next.
float forward_speed = 0, side_speed = 0;

constexpr float FLY_ACCELERATION = 50;   // per second
constexpr float FLY_MAX_SPEED = 15;
// Weaker than the acceleration, so a held key gains a net 30 per second; after release, full speed
// of 15 dies away in 0.75 seconds.
constexpr float FLY_DECAY = 20;          // per second
// Sixteen pixels of mouse travel make one degree.
constexpr float TURN_DEGREES_PER_PIXEL = 0.0625f;

// The range check comes before the lookup, so a key code outside the table counts as not held.
bool held(int key) { return key >= 0 && key < KEY_STATE_SIZE && demo_state.key_state[key]; }

// One axis of interactive speed: clamp, move, then decay towards zero.
void speed_step(float &speed, float dt, camera *c, void (*move)(camera *, float))
{
    if (speed == 0)
        return;
    // Clamping before the move bounds the distance on a long frame: with dt 0.5 a held key adds
    // 25, the clamp gives 15, the camera moves 7.5 and the decay leaves 5.
    speed = std::clamp(speed, -FLY_MAX_SPEED, FLY_MAX_SPEED);
    move(c, speed * dt);
    const float d = FLY_DECAY * dt;
    // A speed within one decay step of zero becomes exactly 0; subtracting there would flip its
    // sign and make the camera creep back and forth.
    if (speed > d)
        speed -= d;
    else if (speed < -d)
        speed += d;
    else
        speed = 0;
}

// Column-major 4 x 4 matrices, as the GL keeps them: out = a * b.
void mat_mul(const float *a, const float *b, float *out)
{
    // The product is built in a local array because the callers below pass the same matrix as both
    // a and out.
    float r[16];
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float sum = 0;
            for (int k = 0; k < 4; k++)
                sum += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = sum;
        }
    std::copy(r, r + 16, out);
}

// m := m * (rotation by `degrees` about the unit axis), as glRotatef does.
void mat_rotate(float *m, float degrees, float x, float y, float z)
{
    const float a = degrees * 3.14159265358979f / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    // Each printed row is one column of the matrix. For 90 degrees about Z, c is 0 and s is 1, so
    // the first column is (0, 1, 0) and X turns into Y.
    const float r[16] = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
                         t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
                         t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
                         0,                 0,                 0,                 1};
    mat_mul(m, r, m);
}

void mat_translate(float *m, float x, float y, float z)
{
    // The offset fills the fourth column, elements 12 to 14.
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    mat_mul(m, t, m);
}

// m := m * the look-at of eye towards centre with up (0, 1, 0).
void mat_look_at(float *m, const vec3 &eye, const vec3 &centre)
{
    vec3 f = {centre.x - eye.x, centre.y - eye.y, centre.z - eye.z};
    vec3_normalize(&f);
    const vec3 up = {0, 1, 0};
    vec3 s, u;
    vec3_cross(&f, &up, &s);
    vec3_normalize(&s);
    // s and f are perpendicular unit vectors, so u already has length 1.
    vec3_cross(&s, &f, &u);
    // The rows are s, u and -f, since a GL camera looks down its negative Z axis.
    const float l[16] = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, 0, 0, 0, 1};
    mat_mul(m, l, m);
    mat_translate(m, -eye.x, -eye.y, -eye.z);
}

} // namespace

void camera_view_matrix(const camera *c, float *m)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(identity, identity + 16, m);
    // Angles are negated because the view undoes the camera's own placement. The factor multiplied
    // on last acts on a point first, so the roll, multiplied on first, turns the finished picture.
    if (c->roll != 0)
        mat_rotate(m, -c->roll, 0, 0, 1);
    mat_rotate(m, -c->angle_x, 1, 0, 0);
    mat_rotate(m, -c->angle_z, 0, 0, 1);
    mat_rotate(m, -c->angle_y, 0, 1, 0);
    if (c->type == 0)
        mat_translate(m, -c->position.x, -c->position.y, -c->position.z);
    else
        mat_look_at(m, c->position, c->target);
}

camera *camera_new(int type)
{
    // No pointer is kept here; the caller receives the only one.
    camera *c = new camera;
    c->type = (uint8_t)type;
    return c;
}

void camera_set_position(camera *c, float x, float y, float z) { c->position = {x, y, z}; }
void camera_set_target(camera *c, float x, float y, float z) { c->target = {x, y, z}; }
void camera_set_angles(camera *c, float x, float y, float z)
{
    c->angle_x = x;
    c->angle_y = y;
    c->angle_z = z;
}
void camera_set_roll(camera *c, float roll) { c->roll = roll; }
void camera_set_perspective(camera *c, float fov, float aspect)
{
    c->fov = fov;
    c->aspect = aspect;
}
void camera_set_clip(camera *c, float near, float far)
{
    c->near = near;
    c->far = far;
}

void camera_apply_projection(const camera *c)
{
    glMatrixMode(GL_PROJECTION);
    // gluPerspective multiplies onto the current matrix, so it has to start from the identity.
    glLoadIdentity();
    gluPerspective(c->fov, c->aspect, c->near, c->far);
}

void camera_apply_view(camera *c)
{
    float m[16];
    camera_view_matrix(c, m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m);
    // The axes are the rows of the rotation part, hence the stride of four. An unrotated free
    // camera gets right (1, 0, 0) and back (0, 0, 1).
    c->right = {m[0], m[4], m[8]};
    c->up = {m[1], m[5], m[9]};
    c->back = {m[2], m[6], m[10]};
}

void camera_turn(camera *c, int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return;
    c->angle_x += (float)dy * TURN_DEGREES_PER_PIXEL;
    c->angle_y += (float)dx * TURN_DEGREES_PER_PIXEL;
}

void camera_move_forward(camera *c, float step)
{
    // back points away from the view, so a positive step needs the minus sign. The target moves
    // along with the position, which keeps a target camera's direction.
    const vec3 d = {-step * c->back.x, -step * c->back.y, -step * c->back.z};
    vec3_add(&c->position, &d, &c->position);
    vec3_add(&c->target, &d, &c->target);
}

void camera_strafe(camera *c, float step)
{
    const vec3 d = {step * c->right.x, step * c->right.y, step * c->right.z};
    vec3_add(&c->position, &d, &c->position);
    vec3_add(&c->target, &d, &c->target);
}

void camera_fly(camera *c, float dt)
{
    if (!demo_state.debug)
        return;
    // Returning here also skips the decay, so both speeds wait unchanged until the digit key is
    // released.
    for (int key = SDLK_1; key <= SDLK_9; key++)
        if (held(key))
            return;
    if (held(SDLK_c)) {
        std::printf("%f %f %f %f %f %f %f %f %f %f %f %f %f\n", c->position.x, c->position.y, c->position.z,
                    c->angle_x, c->angle_y, c->angle_z, c->target.x, c->target.y, c->target.z, c->fov, c->near,
                    c->far, c->roll);
        std::fflush(stdout);
        // Clearing the key state keeps a held key from printing the line again on the next frame.
        demo_state.key_state[SDLK_c] = 0;
    }
    if (demo_state.mouse_buttons & 1)
        camera_turn(c, demo_state.mouse_dx, demo_state.mouse_dy);
    if (held(SDLK_h))
        forward_speed += FLY_ACCELERATION * dt;
    if (held(SDLK_n))
        forward_speed -= FLY_ACCELERATION * dt;
    speed_step(forward_speed, dt, c, camera_move_forward);
    if (held(SDLK_b))
        side_speed -= FLY_ACCELERATION * dt;
    if (held(SDLK_m))
        side_speed += FLY_ACCELERATION * dt;
    speed_step(side_speed, dt, c, camera_strafe);
    // The field of view and the roll change by one degree per call, without regard to dt.
    if (held(SDLK_u))
        c->fov += 1;
    if (held(SDLK_j))
        c->fov -= 1;
    if (held(SDLK_i))
        c->roll -= 1;
    if (held(SDLK_k))
        c->roll += 1;
    if (held(SDLK_r)) {
        c->fov = 90;
        c->roll = 0;
    }
}

float camera_forward_speed() { return forward_speed; }
void camera_reset_speeds() { forward_speed = side_speed = 0; }
