// The message functions. Each formats into a fixed buffer (longer messages
// are cut), then writes to the console, the debugger output and, for errors,
// a message box, in the order the engine has always used.
#include "core/messages.h"

#include "core/demo.h"
#include "core/section.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

fatal_hook fatal_cleanup = nullptr;
int error_count = 0;
char last_error[MESSAGE_SIZE];

// The places set, innermost last; deeper ones than the table holds are
// counted but not named.
constexpr int MAX_MESSAGE_PLACES = 8;
struct place {
    const char *file;
    int line;
};
place places[MAX_MESSAGE_PLACES];
int place_depth = 0;

// "In 'file', line N:" for the innermost place with a file, or "" when there
// is none or the text names it already.
void place_text(char *buf, size_t size, const char *text)
{
    buf[0] = '\0';
    int top = std::min(place_depth, MAX_MESSAGE_PLACES) - 1;
    while (top >= 0 && !places[top].file)
        top--;   // a place without a file names nothing
    if (top < 0)
        return;
    const place &p = places[top];
    char quoted[MESSAGE_SIZE], line[32];
    std::snprintf(quoted, sizeof quoted, "'%s'", p.file);
    std::snprintf(line, sizeof line, "line %d", p.line);
    if (std::strstr(text, quoted) && (p.line <= 0 || std::strstr(text, line)))
        return;
    // The place it was named from, when there is one: the script line of
    // the section that reads the file.
    char from[MESSAGE_SIZE] = "";
    int outer = top - 1;
    while (outer >= 0 && (!places[outer].file || std::strcmp(places[outer].file, p.file) == 0))
        outer--;
    if (outer >= 0 && places[outer].line > 0)
        std::snprintf(from, sizeof from, " (from '%s', line %d)", places[outer].file, places[outer].line);
    else if (outer >= 0)
        std::snprintf(from, sizeof from, " (from '%s')", places[outer].file);
    if (p.line > 0)
        std::snprintf(buf, size, "In '%s', line %d%s:", p.file, p.line, from);
    else
        std::snprintf(buf, size, "In '%s'%s:", p.file, from);
}

void message_format(char *buf, const char *format, va_list ap)
{
    int n = std::vsnprintf(buf, MESSAGE_SIZE, format, ap);
    if (n < 0)
        buf[0] = '\0';
}

bool quiet = false;

void error_text(const char *text)
{
    // Without debug the error ends the process once the hook has given back
    // what it holds; a hook may keep the process going instead.
    error_count++;
    std::snprintf(last_error, sizeof last_error, "%s", text);
    char where[MESSAGE_SIZE];
    place_text(where, sizeof where, text);
    bool fatal = !demo_state.debug && (!fatal_cleanup || fatal_cleanup());
    if (quiet) {
        if (fatal)
            std::exit(1);
        return;
    }
    if (where[0])
        std::fprintf(stderr, "%s\n", where);
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
    if (where[0]) {
        char boxed[2 * MESSAGE_SIZE];
        std::snprintf(boxed, sizeof boxed, "%s\n%s", where, text);
        message_box("DKERNEL ERROR", boxed);
        debug_output("TESSERA ERROR: ", where);
    } else {
        message_box("DKERNEL ERROR", text);
    }
    debug_output("TESSERA ERROR: ", text);
    if (fatal)
        std::exit(1);
}

} // namespace

message_place::message_place(const char *file, int line)
{
    if (place_depth < MAX_MESSAGE_PLACES)
        places[place_depth] = {file && *file ? file : nullptr, line};
    place_depth++;
}

message_place::~message_place()
{
    place_depth--;
}

void message_place::set_line(int line)
{
    if (place_depth > 0 && place_depth <= MAX_MESSAGE_PLACES)
        places[place_depth - 1].line = line;
}

void messages_set_quiet(bool q)
{
    quiet = q;
}

void messages_set_fatal_hook(fatal_hook hook)
{
    fatal_cleanup = hook;
}

fatal_hook messages_fatal_hook()
{
    return fatal_cleanup;
}

int messages_error_count()
{
    return error_count;
}

const char *messages_last_error()
{
    return last_error;
}

void dkernel_trace(const char *format, ...)
{
    char buf[MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    message_format(buf, format, ap);
    va_end(ap);
    if (quiet)
        return;
    if (demo_state.debug) {
        std::printf("Trace: %s\n", buf);
        std::fflush(stdout);
    }
    debug_output("TESSERA KERNEL TRACE: ", buf);
}

void dkernel_warning(const char *format, ...)
{
    char buf[MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    message_format(buf, format, ap);
    va_end(ap);
    if (quiet)
        return;
    if (demo_state.debug) {
        std::fprintf(stderr, "Warning: second %.2f, message '%s'\n", demo_state.time, buf);
        std::fflush(stderr);
    }
    debug_output("TESSERA WARNING: ", buf);
}

void dkernel_error(const char *format, ...)
{
    char buf[MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    message_format(buf, format, ap);
    va_end(ap);
    error_text(buf);
}

void section_error(const char *format, ...)
{
    char msg[MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    message_format(msg, format, ap);
    va_end(ap);

    const section *s = demo_state.current_section;
    // The section's script line, unless a reader or the loading phase has
    // named a place already.
    const bool named = std::any_of(places, places + std::min(place_depth, MAX_MESSAGE_PLACES),
                                   [](const place &p) { return p.file != nullptr; });
    message_place here(s && !named ? s->source.c_str() : nullptr, s ? s->source_line : 0);
    const char *type_name = "unknown";
    int layer = 0;
    float start = 0, end = 0;
    if (s) {
        type_name = section_type_name(s->type);
        layer = s->layer;
        start = s->start;
        end = s->end;
    }
    dkernel_error("%s (%d, %f -> %f): %s", type_name, layer, start, end, msg);
}

void script_error(const char *message, const char *file, int line)
{
    dkernel_error("%s (file '%s', line %d)", message, file, line);
}
