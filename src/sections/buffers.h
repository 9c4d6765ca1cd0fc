// The buffer section types: "saveBuffer" and "renderBuffer".
#pragma once

void save_buffer_load();
void save_buffer_run();
void render_buffer_load();
void render_buffer_run();
void buffer_release();
