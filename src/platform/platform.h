// Stand-ins for the desktop services the engine was written against: a modal
// message box (an Xlib dialog, or standard error when nobody can answer it)
// and a debugger output channel (syslog).
#pragma once

// Set by --batch: nothing may wait for a person, so message boxes go to
// standard error and return at once. Written only during start-up.
extern bool platform_batch;

// Shows a modal box with the caption as title, the text and an OK button and
// returns when it is closed (button, Enter or Escape). In batch mode, or when
// no display can be opened, writes "caption: text" to standard error instead.
void message_box(const char *caption, const char *text);

// Writes one record to the debugger output: the prefix followed by the text.
// A trailing newline of the text ends the record and is not repeated.
void debug_output(const char *prefix, const char *text);
