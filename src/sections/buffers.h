// The buffer section types: "saveBuffer" and "renderBuffer".
#pragma once

#include "core/section.h"

void save_buffer_load();
void save_buffer_run();
void render_buffer_load();
void render_buffer_run();
void buffer_release();
// The buffer a loaded section writes or reads.
section_carry save_buffer_carry(const section *s);
section_carry render_buffer_carry(const section *s);
