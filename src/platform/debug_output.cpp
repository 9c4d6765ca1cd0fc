// The debugger output stand-in: every message becomes one syslog record
// (facility user, priority debug, ident "tessera").
#include "platform/platform.h"

#include <cstring>
#include <syslog.h>

void debug_output(const char *prefix, const char *text)
{
    static bool opened = false;
    if (!opened) {
        openlog("tessera", LOG_NDELAY, LOG_USER);
        opened = true;
    }
    size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        len--;
    syslog(LOG_USER | LOG_DEBUG, "%s%.*s", prefix, (int)len, text);
}
