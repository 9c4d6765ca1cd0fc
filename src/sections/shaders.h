// The shader section types: "glslshaderbind" and "glslshaderunbind".
#pragma once

void glsl_bind_load();
void glsl_bind_run();
void glsl_bind_release();
void glsl_unbind_run();
