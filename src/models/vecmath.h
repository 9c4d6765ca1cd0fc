// Three-component float vectors, the inverse of a rigid transform, and the
// engine's one pseudo-random generator (two 16-bit multiply-with-carry halves).
#pragma once

#include <cstdint>

// A pointer to three consecutive floats inside a larger record is a vec3.
struct vec3 {
    float x, y, z;
};

// Outputs may alias inputs.
float vec3_length(const vec3 *v);
void vec3_normalize(vec3 *v);             // a zero vector stays zero
void vec3_add(const vec3 *a, const vec3 *b, vec3 *out);
void vec3_sub(const vec3 *a, const vec3 *b, vec3 *out);   // out = b - a
void vec3_scale(const vec3 *v, float s, vec3 *out);
float vec3_dot(const vec3 *a, const vec3 *b);
void vec3_cross(const vec3 *a, const vec3 *b, vec3 *out);

// In place: m (column-major, rotation plus translation) becomes its inverse.
void mat4_rigid_inverse(float *m);

constexpr uint32_t RAND_START_Z = 521288629u;
constexpr uint32_t RAND_START_W = 362436069u;

// A zero word selects that word's start value.
void rand_seed(uint32_t z, uint32_t w);
uint32_t rand_next();
