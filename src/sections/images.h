// The image section types ("background", "image", "image2D", "imageMatrix",
// "imagePart") and the textured quad they share.
#pragma once

#include "core/section.h"

// imageMatrix draws at most this many copies, whatever its first param asks.
constexpr int IMAGE_MATRIX_MAX_COPIES = 4096;

struct image_quad {
    int texture = -1;
    double tex_coords[4][2] = {};
    double corners[4][3] = {};
};

void image_quad_init(image_quad *q, int texture, double width, double height);
// Binds the texture and draws the quad; a slot of -1 draws nothing.
void image_quad_draw(const image_quad *q);

void background_load();
void background_run();
void background_release();
void image_load();
void image_run();
void image_release();
section_carry image_carry(const section *s);
void image2d_load();
void image2d_run();
void image2d_release();
void image_matrix_load();
void image_matrix_run();
void image_matrix_release();
section_carry image_matrix_carry(const section *s);
void image_part_load();
void image_part_run();
void image_part_release();
