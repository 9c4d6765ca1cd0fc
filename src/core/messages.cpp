// The message functions. Each formats into a fixed buffer (longer messages
// are cut), then writes to the console, the debugger output and, for errors,
// a message box, in the order the engine has always used.
#include "core/messages.h"

#include "core/demo.h"
#include "core/section.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

fatal_hook fatal_cleanup = nullptr;
int error_count = 0;
char last_error[MESSAGE_SIZE];

void message_format(char *buf, const char *format, va_list ap)
{
    int n = std::vsnprintf(buf, MESSAGE_SIZE, format, ap);
    if (n < 0)
        buf[0] = '\0';
}

void error_text(const char *text)
{
    // Without debug the error ends the process once the hook has given back
    // what it holds; a hook may keep the process going instead.
    error_count++;
    std::snprintf(last_error, sizeof last_error, "%s", text);
    bool fatal = !demo_state.debug && (!fatal_cleanup || fatal_cleanup());
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
    message_box("DKERNEL ERROR", text);
    debug_output("TESSERA ERROR: ", text);
    if (fatal)
        std::exit(1);
}

} // namespace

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
