// Vector operations, the rigid inverse and the random generator.
#include "models/vecmath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(vecmath, operations_and_aliasing)
{
    vec3 a{1, 2, 3}, b{10, 20, 30}, out;
    vec3_sub(&a, &b, &out);
    EXPECT_EQ(out.x, 9);
    EXPECT_EQ(out.y, 18);
    EXPECT_EQ(out.z, 27);
    vec3_add(&a, &b, &a);
    EXPECT_EQ(a.x, 11);
    EXPECT_EQ(a.z, 33);
    vec3_scale(&b, 0.5f, &b);
    EXPECT_EQ(b.y, 10);
    vec3 x{1, 0, 0}, y{0, 1, 0}, z;
    vec3_cross(&x, &y, &z);
    EXPECT_EQ(z.z, 1);
    EXPECT_EQ(vec3_dot(&x, &y), 0);
    vec3 v{3, 0, 4};
    EXPECT_FLOAT_EQ(vec3_length(&v), 5);
    vec3_normalize(&v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    vec3 zero{0, 0, 0};
    vec3_normalize(&zero);
    EXPECT_EQ(zero.x, 0);
}

TEST(vecmath, rigid_inverse_times_original_is_identity)
{
    const float angle = 0.7f, c = std::cos(angle), s = std::sin(angle);
    // Rotation about the axis (0, 0.6, 0.8) built as a product of two turns,
    // then a translation.
    float rz[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float rx[16] = {1, 0, 0, 0, 0, 0.6f, 0.8f, 0, 0, -0.8f, 0.6f, 0, 0, 0, 0, 1};
    float m[16] = {};
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++)
            for (int k = 0; k < 4; k++)
                m[4 * col + row] += rz[4 * k + row] * rx[4 * col + k];
    m[12] = 3;
    m[13] = -2;
    m[14] = 5;
    float inv[16];
    for (int i = 0; i < 16; i++)
        inv[i] = m[i];
    mat4_rigid_inverse(inv);
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float sum = 0;
            for (int k = 0; k < 4; k++)
                sum += inv[4 * k + row] * m[4 * col + k];
            EXPECT_NEAR(sum, row == col ? 1.0f : 0.0f, 1e-5f) << row << "," << col;
        }
}

TEST(vecmath, generator_sequence_and_seeding)
{
    // The first outputs from the start state, worked out by hand for the
    // first and by an independent 64-bit computation for the rest.
    rand_seed(0, 0);
    const uint32_t from_start[] = {1724332705u, 3976122u, 3039582326u, 2235629930u, 576556869u};
    for (uint32_t want : from_start)
        EXPECT_EQ(rand_next(), want);
    rand_seed(0, 0);
    EXPECT_EQ(rand_next(), 1724332705u);   // re-seeding starts the sequence again
    rand_seed(5, 0);                       // z given, w from the start state
    EXPECT_EQ(rand_next(), 3422894753u);
}

} // namespace
