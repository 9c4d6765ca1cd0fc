// What every section type needs: the checks of its requirements, typed access
// to its private data, the section's blend and alpha settings, the
// transforms scripts give as nine channels, and the keys debug mode reads.
#pragma once

#include "core/demo.h"
#include "core/section.h"
#include "core/spline.h"

// The section whose callback is running.
inline section *section_current() { return demo_state.current_section; }

// One requirement of a type's load: when `met` is false the message goes
// through section_error (word for word as the type reports it) and the
// result is false. One call per requirement keeps each type's order.
bool section_need(bool met, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The running section's private data as its type's record; null when its
// load failed or never ran.
template <class T> T *section_vars()
{
    return static_cast<T *>(section_current()->vars);
}

// Publishes a type's private data for the running section; what it held
// before (a section loaded twice) is released first.
template <class T> T *section_vars_set(T *vars)
{
    section *s = section_current();
    if (s->vars)
        section_type_of(s).release();
    s->vars = vars;
    return vars;
}

// The release callback of a type whose private data is a T: the record's
// destructor gives back what it holds.
template <class T> void section_vars_free()
{
    section *s = section_current();
    delete static_cast<T *>(s->vars);
    s->vars = nullptr;
}

// Blending and the alpha test as the section asks (the alpha reference moves
// from alpha_from to alpha_to over the section's life); undone by
// section_settings_end with the same arguments.
void section_settings_begin(const section *s, bool alpha_test = true);
void section_settings_end(const section *s, bool alpha_test = true);

// Nine channels: scale x y z, rotation x y z (degrees), translation x y z.
// srt scales first (glScale, rotations about x, y, z, then glTranslate);
// trs translates first and scales last.
void transform_srt(const float *v);
void transform_trs(const float *v);

// A param that holds a whole number, truncated toward zero; saturating
// instead of overflowing, and 0 for NaN.
int param_int(float v);

// Spline values with room for every channel a key file can hold.
struct spline_values {
    float v[SPLINE_MAX_CHANNELS] = {};
};

// Whether a key is held now (key codes outside the table never are).
bool key_held(int key);
