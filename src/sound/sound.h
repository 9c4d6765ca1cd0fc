// The sound system's state that the rest of the engine reads.
#pragma once

// The beat level published by the sound section that ran last in the frame:
// 1 on a detected beat, falling back towards 0. Formulas read it as "beat".
extern float beat;
