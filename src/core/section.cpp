// The installed section-type registry and the lookups the parser, the
// messages and the timeline make in it.
#include "core/section.h"

#include "core/demo.h"

#include <strings.h>

namespace {
// Keeps a pointer to the installed rows, not a copy, and answers lookups by name or row number;
// until installation the count is 0, so a name search returns -1.
const section_type *registry_rows = nullptr;
int registry_count = 0;
} // namespace

void section_nothing() {}

void section_registry_install(const section_type *rows, int count)
{
    registry_rows = rows;
    registry_count = count;
}

const section_type *section_registry() { return registry_rows; }

int section_type_find(const char *name)
{
    for (int i = 0; i < registry_count; i++)
        if (strcasecmp(name, registry_rows[i].name) == 0)
            return i;
    return -1;
}

const char *section_type_name(int type)
{
    return type >= 0 && type < registry_count ? registry_rows[type].name : "unknown";
}

const section_type &section_type_of(const section *s) { return registry_rows[s->type]; }

section_carry section_carry_of(const section *s)
{
    // `vars` is set by a type's load, so the `carry` callback below runs only for an enabled
    // section that has its private data.
    if (!s || s->type < 0 || s->type >= registry_count || !s->vars || !s->enabled)
        return {};
    const section_type &t = registry_rows[s->type];
    if (t.carry)
        return t.carry(s);
    return {t.carries, 0, 0};
}

void section_release(section *s)
{
    if (!s || s->type < 0 || s->type >= registry_count)
        return;
    section *was = demo_state.current_section;
    // The release callback takes no argument, so the section is handed to it through
    // current_section.
    demo_state.current_section = s;
    registry_rows[s->type].release();
    s->vars = nullptr;
    demo_state.current_section = was == s ? nullptr : was;
}
