// All diagnostics: traces, warnings and errors, with their console, debugger
// output and message-box destinations. `debug` decides whether the console
// sees traces and warnings and whether an error ends the program.
#pragma once

#define DKERNEL_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Formatted messages are cut to this many bytes (terminator included).
constexpr int MESSAGE_SIZE = 1024;

void dkernel_trace(const char *format, ...) DKERNEL_PRINTF(1, 2);
void dkernel_warning(const char *format, ...) DKERNEL_PRINTF(1, 2);
// Ends the process with status 1 (after engine_shutdown) unless `debug` is set.
void dkernel_error(const char *format, ...) DKERNEL_PRINTF(1, 2);
// An error about current_section: "type (layer, start -> end): message".
void section_error(const char *format, ...) DKERNEL_PRINTF(1, 2);
// An error about a line of a script or data file.
void script_error(const char *message, const char *file, int line);
