// All diagnostics: traces, warnings and errors, with their console, debugger
// output and message-box destinations. `debug` decides whether the console
// sees traces and warnings and whether an error ends the program.
#pragma once

#define DKERNEL_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Formatted messages are cut to this many bytes (terminator included).
constexpr int MESSAGE_SIZE = 1024;

// Runs when an error is fatal (debug not set), before anything is shown:
// start-up installs the engine's shutdown here, so that the window and the
// sound device are given back, and returns true to end the process. A hook
// that returns false lets the error return to its caller as in debug mode
// (the fuzz harnesses, which must survive every input).
using fatal_hook = bool (*)();
void messages_set_fatal_hook(fatal_hook hook);
fatal_hook messages_fatal_hook();

// Errors reported so far, and the text of the last one: the editor answers
// an edit whose load reported an error with it.
int messages_error_count();
const char *messages_last_error();

// Where the text being read, or the section being loaded, comes from. While
// a place is set an error is preceded by a line naming it ("In 'main.kvx',
// line 12:"), unless its text names that file already: the innermost place
// counts. A place lives for its scope; an empty file sets none.
class message_place {
public:
    explicit message_place(const char *file, int line = 0);
    ~message_place();
    message_place(const message_place &) = delete;
    message_place &operator=(const message_place &) = delete;
    // Moves the innermost place to another line of its file.
    static void set_line(int line);
};

// Quiet: messages are counted (and the last error kept) but shown nowhere,
// for harnesses that feed readers millions of inputs.
void messages_set_quiet(bool quiet);

void dkernel_trace(const char *format, ...) DKERNEL_PRINTF(1, 2);
void dkernel_warning(const char *format, ...) DKERNEL_PRINTF(1, 2);
// Ends the process with status 1 (after the fatal hook) unless `debug` is set.
void dkernel_error(const char *format, ...) DKERNEL_PRINTF(1, 2);
// An error about current_section: "type (layer, start -> end): message".
void section_error(const char *format, ...) DKERNEL_PRINTF(1, 2);
// An error about a line of a script or data file.
void script_error(const char *message, const char *file, int line);
