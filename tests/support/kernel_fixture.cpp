// Test helpers shared by the kernel tests.
#include "kernel_fixture.h"

#include "engine/engine.h"
#include "gfx/video.h"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <sstream>

// Searching backwards from position 0 matches only at the start of a line. The 7 characters of the
// prefix are dropped: "Error: no file" gives "no file".
std::vector<std::string> error_lines(const std::string &err)
{
    std::vector<std::string> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Error: ", 0) == 0)
            out.push_back(line.substr(7));
    return out;
}

std::vector<section *> sections_in_order()
{
    std::vector<section *> v;
    // The list runs from newest to oldest, so inserting at the front turns C, B, A into A, B, C.
    for (section *s = demo_state.section_list; s; s = s->next)
        v.insert(v.begin(), s);
    return v;
}

namespace {

// Scratch directories are removed when the test program ends.
struct scratch_dirs {
    std::vector<std::string> paths;
    ~scratch_dirs()
    {
        // With an error code remove_all reports failure instead of throwing, which in a destructor
        // would end the program.
        std::error_code ec;
        for (const std::string &p : paths)
            std::filesystem::remove_all(p, ec);
    }
} scratch;

} // namespace

std::string temp_dir()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/tessera-test-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        return "";
    // Both this and the return copy the name before the local array goes away.
    scratch.paths.push_back(dir);
    return dir;
}

void write_file(const std::string &path, const std::string &content)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // A failure returns from this helper only; the calling test runs on.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

void kernel_test::SetUp()
{
    engine_prepare();
    platform_batch = true;
    vars_default();
    gl_vars_default();
    demo_state.debug = 1;
    demo_state.current_section = nullptr;
}

void kernel_test::TearDown()
{
    section *s = demo_state.section_list;
    while (s) {
        // The link is read before the section is deleted.
        section *next = s->next;
        section_release(s);
        delete s;
        s = next;
    }
    // Cleared so that the next test does not walk freed sections.
    demo_state.section_list = nullptr;
    demo_state.current_section = nullptr;
}

bool window_test::open_window(int width, int height)
{
    demo_state.gl_width = width;
    demo_state.gl_height = height;
    demo_state.gl_fullscreen = 0;
    demo_state.gl_panoramic = 0;
    // A busy X server must be asked again, not replaced by a text console.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    // Success is read from the video state afterwards.
    video_init();
    return video_is_open();
}

void window_test::TearDown()
{
    // Sections are released first, while the window is still open.
    kernel_test::TearDown();
    video_shutdown();
}

void window_test::call(section *s, section_callback section_type::*which)
{
    // The section is current only during the callback; afterwards the pointer is null again, as
    // SetUp leaves it.
    demo_state.current_section = s;
    (section_type_of(s).*which)();
    demo_state.current_section = nullptr;
}
