// The loading phase: every section type's preload and every playable
// section's load, drawn by the "loading" section, ending with the first
// ready queue.
#pragma once

void loading_phase();
