// Cameras: a record from which the projection and the modelview are loaded,
// free or looking at a target, with the axes read back after each view, and
// the interactive flight of debug mode. The current camera is the one whose
// section ran last in the frame.
#pragma once

#include "models/vecmath.h"

#include <cstdint>

struct camera {
    uint8_t type = 0;            // 0 free, otherwise a target camera
    vec3 position{}, target{};
    float roll = 0;
    float angle_x = 0, angle_y = 0, angle_z = 0;
    float fov = 0, aspect = 0;
    float near = 0.1f, far = 100;
    vec3 right{}, up{}, back{};  // the camera's axes in world space, from the last view applied
};

// Set to null by the main loop at the start of every frame; a camera
// section points it at its camera.
extern camera *current_camera;

camera *camera_new(int type);
void camera_set_position(camera *c, float x, float y, float z);
void camera_set_target(camera *c, float x, float y, float z);
void camera_set_angles(camera *c, float x, float y, float z);
void camera_set_roll(camera *c, float roll);
void camera_set_perspective(camera *c, float fov, float aspect);
void camera_set_clip(camera *c, float near, float far);

// Leaves the matrix mode at projection.
void camera_apply_projection(const camera *c);
// Leaves the matrix mode at modelview; refreshes right, up and back.
void camera_apply_view(camera *c);
// The modelview camera_apply_view loads (column-major): the roll, the
// rotations about X, Z and Y, then the translation (free camera) or the
// look-at (target camera), each multiplied on as the GL's own calls would.
void camera_view_matrix(const camera *c, float *m);

// One frame of keyboard and mouse control (debug mode only, and never while
// a digit key is held); dt is the last frame's duration.
void camera_fly(camera *c, float dt);
void camera_turn(camera *c, int dx, int dy);
void camera_move_forward(camera *c, float step);
void camera_strafe(camera *c, float step);
// The interactive speeds, kept from frame to frame (for tests).
float camera_forward_speed();
void camera_reset_speeds();
