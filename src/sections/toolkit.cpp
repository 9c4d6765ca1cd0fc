// The section toolkit shared by every family of section types.
#include "sections/toolkit.h"

#include "core/messages.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// These helpers act on the running section or on GL's state. section_need reports an unmet
// requirement and returns false, so loads can chain calls with || and stop at the first failure.
// section_settings_begin and section_settings_end bracket a draw.
bool section_need(bool met, const char *format, ...)
{
    if (met)
        return true;
    char text[MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    section_error("%s", text);
    return false;
}

void section_settings_begin(const section *s, bool alpha_test)
{
    if (s->blend) {
        glEnable(GL_BLEND);
        glBlendFunc(s->blend_src, s->blend_dst);
    }
    if (alpha_test && s->alpha) {
        float ref = s->alpha_from;
        // From 0.2 to 0.8, at run time 3 of duration 12, the reference is 0.35.
        if (s->duration > 0)
            ref += (s->alpha_to - s->alpha_from) * s->run_time / s->duration;
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(s->alpha_func, ref);
    }
}

void section_settings_end(const section *s, bool alpha_test)
{
    if (alpha_test && s->alpha)
        glDisable(GL_ALPHA_TEST);
    if (s->blend)
        glDisable(GL_BLEND);
}

void transform_srt(const float *v)
{
    // GL applies the last call to the vertices first, so they are translated before being rotated
    // and scaled.
    glScalef(v[0], v[1], v[2]);
    glRotatef(v[3], 1, 0, 0);
    glRotatef(v[4], 0, 1, 0);
    glRotatef(v[5], 0, 0, 1);
    glTranslatef(v[6], v[7], v[8]);
}

void transform_trs(const float *v)
{
    glTranslatef(v[6], v[7], v[8]);
    glRotatef(v[3], 1, 0, 0);
    glRotatef(v[4], 0, 1, 0);
    glRotatef(v[5], 0, 0, 1);
    glScalef(v[0], v[1], v[2]);
}

bool key_held(int key)
{
    return key >= 0 && key < KEY_STATE_SIZE && demo_state.key_state[key];
}

int param_int(float v)
{
    if (std::isnan(v))
        return 0;
    // 2147483520 is the largest float below 2^31, so the cast fits an int.
    return (int)std::clamp(v, -2147483520.0f, 2147483520.0f);
}
