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

class effect_resources : public kernel_test {
protected:
    void SetUp() override
    {
        kernel_test::SetUp();
        demo_state.gl_width = 160;
        demo_state.gl_height = 120;
        demo_state.gl_fullscreen = 0;
        setenv("SDL_VIDEODRIVER", "x11", 0);
        video_init();
        ASSERT_TRUE(video_is_open());
    }
    void TearDown() override
    {
        kernel_test::TearDown();
        video_shutdown();
    }

    static void call(section *s, section_callback section_type::*which)
    {
        demo_state.current_section = s;
        (section_type_of(s).*which)();
        demo_state.current_section = nullptr;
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
        const int before = tex_slots_used();
        capture([&] { script_parse(r.script, "t.kvx"); });
        section *s = demo_state.section_list;
        capture([&] { call(s, &section_type::load); });
        ASSERT_NE(s->vars, nullptr);
        EXPECT_EQ(tex_slots_used(), before + r.slots);
        call(s, &section_type::init);
        call(s, &section_type::end);
        section_release(s);
        EXPECT_EQ(s->vars, nullptr);
        EXPECT_EQ(tex_slots_used(), before);
    }
}

} // namespace
