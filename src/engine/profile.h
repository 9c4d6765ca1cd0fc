// Where a frame's time goes: each drawn frame's sections timed on the CPU
// (their `run`) and, where the driver has timer queries, on the GPU, written
// as CSV rows ("frame,time,id,type,cpu_ms,gpu_ms"), with a summary of the
// costliest sections at the end. The GPU's figures are read a frame or more
// later, when the driver has them, so the pipeline never waits for them.
#pragma once

#include <string>

struct section;

// --profile FILE: false with a reason when the file cannot be written.
bool profile_open(const std::string &path, std::string *why);
// Frames before this one (a render's warm-up) are not profiled.
void profile_from_frame(long first);

// Around one section's run in a drawn frame.
void profile_run_begin(const section *s);
void profile_run_end(const section *s);
// After a drawn frame: the rows whose GPU figures have come are written.
void profile_frame_end();
// A frame stopped before it was shown: its rows are not written.
void profile_frame_stopped();
// An engine an editor drives keeps the figures of the frames it shows for
// the editor to ask (without a file unless --profile names one too).
void profile_live_start();
// The frames drawn since the last call and their sections' costs, the
// costliest first: "frames=TIME:MS,...;sections=ID=MS,..." (MS the larger of
// CPU and GPU; a section's figure the median over those frames; ',', '=',
// ';', '%', ':' and spaces in ids written as %XX). Empty when not kept.
std::string profile_live_take();
// Waits for the figures still out, writes them and the summary (to
// standard error); while the GL context is still there.
void profile_close();
