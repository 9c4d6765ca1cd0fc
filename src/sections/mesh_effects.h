// The screen redrawn through a textured grid whose picture slides under its
// fixed corners ("efxRenderMesh" with nine distortions, "efxRenderMesh2"
// with formulas), and "efxRepeat", which replays a hidden section of another
// type in cycles.
#pragma once

#include "core/section.h"

void render_mesh_load();
void render_mesh_run();
void render_mesh_release();
void render_mesh2_load();
void render_mesh2_advance();
void render_mesh2_run();
void render_mesh2_release();
void repeat_load();
void repeat_init();
void repeat_advance();
void repeat_run();
section_carry repeat_carry(const section *s);
void repeat_end();
void repeat_release();

// The texture coordinate (S, T) efxRenderMesh shows at grid point [i][j]
// (column, row, 0..20) in a mode at a time, before scaling to the copy.
void render_mesh_coordinate(int mode, int i, int j, double time, double bpm, double *s, double *t);
