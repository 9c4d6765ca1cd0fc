// What effect sections hold is given back with them: efxMotionBlur's own
// texture, and efxRepeat's hidden child with everything the child holds.
#include "core/demo.h"
#include "core/script.h"
#include "core/section.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "kernel_fixture.h"

#include <cstdlib>

namespace {

// Takes each effect section through load, init, end and section_release, comparing the number of
// texture slots in use before, during and after. A window is opened first, since the sections are
// loaded against a live GL context.
class effect_resources : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        ASSERT_TRUE(open_window(160, 120));
    }
};

TEST_F(effect_resources, sections_give_back_their_textures_and_children)
{
    struct row {
        const char *what, *script;
        int slots;   // held while the section lives
    } rows[] = {
        {"motion blur", "[efxMotionBlur]\nstart 0\nend 1\nparam 0.5 0.5\n", 1},
        {"repeated motion blur", "[efxRepeat]\nstart 0\nend 1\nparam 1 1 0 0.5 0.5\nsT efxMotionBlur\n", 1},
        {"repeat of a type that fails", "[efxRepeat]\nstart 0\nend 1\nparam 1 1 0\nsT efxFader\n", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Counted afresh for each row, so only the slots this section takes matter.
        const int before = tex_slots_used();
        capture([&] { script_parse(r.script, "t.kvx"); });
        section *s = demo_state.section_list;
        capture([&] { call(s, &section_type::load); });
        // Even the repeat whose child type fails must load with its own vars; it just holds no
        // slot.
        ASSERT_NE(s->vars, nullptr);
        EXPECT_EQ(tex_slots_used(), before + r.slots);
        call(s, &section_type::init);
        call(s, &section_type::end);
        section_release(s);
        // The section itself outlives the release; only its vars are gone.
        EXPECT_EQ(s->vars, nullptr);
        EXPECT_EQ(tex_slots_used(), before);
    }
}

} // namespace
