// The shader section types: "glslshaderbind" and "glslshaderunbind".
#pragma once

#include "core/section.h"

void glsl_bind_load();
void glsl_bind_advance();
void glsl_bind_run();
section_carry glsl_bind_carry(const section *s);
void glsl_bind_release();
void glsl_unbind_run();
