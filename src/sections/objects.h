// The object section types ("objectMorph", "objectShader", "objectShader2",
// "macroBox") and the placement formulas they share with the particles.
#pragma once

#include "core/section.h"

#include "sections/formula.h"

// A placement formula: it assigns tx ty tz, rx ry rz (degrees) and sx sy sz,
// and may read "n". Its cells are bound once, when it is made.
struct object_transform {
    expression expr;
    double *n = nullptr;
    const double *out[9] = {};   // tx ty tz rx ry rz sx sy sz
    bool usable = false;         // compiled without an error
    double value[9] = {};        // the values of the last evaluation
};

// Compiles the formula (its compile errors reported once, by initExpression).
void object_transform_init(object_transform *t, const std::string &text);
// Evaluates it (a frame's advance) and keeps the nine values in `value`. An
// evaluation error is reported through section_error; a formula that did
// not compile leaves the values alone and returns false.
bool object_transform_eval(object_transform *t);
// Multiplies a transform onto the current matrix: translation, rotations
// about X, Y and Z, then scale.
void object_transform_apply(const double *value);

void object_morph_load();
void object_morph_run();
void object_morph_release();
void object_shader_load();
void object_shader_advance();
void object_shader_run();
void object_shader_release();
void object_shader2_load();
void object_shader2_init();
void object_shader2_advance();
void object_shader2_run();
void object_shader2_release();
void macro_box_load();
void macro_box_run();
void macro_box_release();
section_carry macro_box_carry(const section *s);
