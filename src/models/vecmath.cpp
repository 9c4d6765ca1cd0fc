// Vector operations, the rigid-transform inverse and the random generator
// shared by models, cameras and the effect sections.
#include "models/vecmath.h"

#include <cmath>

namespace {
uint32_t rand_z = RAND_START_Z;
uint32_t rand_w = RAND_START_W;
} // namespace

float vec3_length(const vec3 *v)
{
    return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
}

void vec3_normalize(vec3 *v)
{
    float len = vec3_length(v);
    // Exact comparison: only a length of exactly zero would make the division below blow up.
    if (len == 0)
        return;
    float inv = 1.0f / len;
    v->x *= inv;
    v->y *= inv;
    v->z *= inv;
}

void vec3_add(const vec3 *a, const vec3 *b, vec3 *out)
{
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
}

void vec3_sub(const vec3 *a, const vec3 *b, vec3 *out)
{
    *out = {b->x - a->x, b->y - a->y, b->z - a->z};
}

void vec3_scale(const vec3 *v, float s, vec3 *out)
{
    *out = {v->x * s, v->y * s, v->z * s};
}

float vec3_dot(const vec3 *a, const vec3 *b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

void vec3_cross(const vec3 *a, const vec3 *b, vec3 *out)
{
    *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}

void mat4_rigid_inverse(float *m)
{
    // The result overwrites m, so every read below comes from this copy.
    float o[16];
    for (int i = 0; i < 16; i++)
        o[i] = m[i];
    // Transposing inverts a pure rotation; with scale or shear in m the result would not be the
    // inverse.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[4 * c + r] = o[4 * r + c];
    m[3] = m[7] = m[11] = 0;
    // The new translation is the old one, negated and turned by the transposed rotation: with no
    // rotation, (1, 2, 3) becomes (-1, -2, -3).
    m[12] = -(o[12] * o[0] + o[13] * o[1] + o[14] * o[2]);
    m[13] = -(o[12] * o[4] + o[13] * o[5] + o[14] * o[6]);
    m[14] = -(o[12] * o[8] + o[13] * o[9] + o[14] * o[10]);
    m[15] = 1;
}

void rand_seed(uint32_t z, uint32_t w)
{
    // A half whose state is zero would yield zero for ever.
    rand_z = z ? z : RAND_START_Z;
    rand_w = w ? w : RAND_START_W;
}

uint32_t rand_next()
{
    // The low 16 bits are the value, the high 16 the carry from the step before; the sum fits in
    // 32 bits.
    rand_z = 23553u * (rand_z & 0xFFFFu) + (rand_z >> 16);
    rand_w = 24699u * (rand_w & 0xFFFFu) + (rand_w >> 16);
    return (rand_z << 16) + (rand_w & 0xFFFFu);
}
