// The "camera" and "light" section types, which set up the 3D scene for the
// sections drawn after them in the frame.
#pragma once

void camera_section_load();
void camera_section_advance();
void camera_section_run();
void camera_section_release();
void light_load();
void light_run();
void light_end();
void light_release();
