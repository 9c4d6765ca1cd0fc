// A section's life while the production runs: made from its text and
// loaded, made again from a new text (or because a file it names changed),
// and taken away with everything it holds. The slave protocol and the file
// watcher's reloads both go through here.
#include "engine/section_life.h"

#include "core/demo.h"
#include "core/messages.h"
#include "core/script.h"
#include "core/section.h"
#include "core/spline.h"
#include "engine/timeline.h"
#include "formats/kvx_grammar.h"

// Takes a section out of section_list, rebuilds the timeline without it
// (ending it when it is active) and gives back what it holds.
void section_destroy(section *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        demo_state.section_list = s->next;
    if (s->next)
        s->next->prev = s->prev;
    timeline_rebuild();
    section_release(s);
    delete s;
}

// Parses and loads one section text. On any error the new section is taken
// out again and null is returned with the error in message.
section *section_create(const char *text, std::string *message, const char *source)
{
    // Only a text with exactly one section is taken: without a header the
    // newest section would be loaded again, with more only one would load.
    if (kvx_header_count(text) != 1) {
        *message = "Section text must hold exactly one section";
        return nullptr;
    }
    section *before = demo_state.section_list;
    const int errors = messages_error_count();
    script_parse(text, source);
    section *s = demo_state.section_list;
    if (s == before) {
        *message = "Section text has no known section type";
        return nullptr;
    }
    demo_state.current_section = s;
    s->text = text;
    message_place here(s->source.c_str(), s->source_line);
    splines_bind(s);
    section_type_of(s).preload();
    section_type_of(s).load();
    if (messages_error_count() != errors) {
        *message = messages_last_error();
        section_destroy(s);
        return nullptr;
    }
    return s;
}

section *section_reload(section *old, const std::string &text, std::string *message)
{
    const std::string source = old->source;
    section *s = section_create(text.c_str(), message, source.c_str());
    if (!s)
        return nullptr;
    s->source_line = old->source_line;
    const bool moved = s->start != old->start || s->end != old->end;
    s->start = old->start;
    s->end = old->end;
    s->layer = old->layer;
    s->enabled = old->enabled;
    if (moved)
        section_rebind_splines(s);
    section_destroy(old);
    return s;
}

void section_rebind_splines(section *s)
{
    s->duration = s->end - s->start;
    if (s->spline_count > 0) {
        for (int i = 0; i < s->spline_count; i++)
            s->spline_durations[i] = s->duration;
        splines_bind(s);
    }
}
