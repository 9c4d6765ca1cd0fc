// Which sections the loading phase loads and queues, and its progress.
#include "engine/loading.h"
#include "sections/loading.h"
#include "core/script.h"
#include "kernel_fixture.h"

namespace {

// Parses small scripts, runs the loading phase on them and reads the outcome back from the shared
// demo_state. The time window and the slave flag are written after parsing and before the phase,
// which selects sections by them. The second test needs no script: it sets the counters by hand
// and checks the fraction alone.
class loading_test : public kernel_test {};

// Ids of the ready queue in order.
std::vector<std::string> queued()
{
    std::vector<std::string> ids;
    for (section *s = demo_state.ready_queue; s; s = s->ready_next)
        ids.push_back(s->id);
    return ids;
}

TEST_F(loading_test, the_time_window_decides_what_is_loaded)
{
    const char *sections = "[efxInverse]\nid early\nstart 10\nend 20\n"
                           "[efxInverse]\nid late\nstart 50\nend 70\n"
                           "[efxInverse]\nid across\nstart 25\nend 35\n"
                           "[efxInverse]\nid after\nstart 65\nend 80\n";
    // With the window 30 to 60, across (25 to 35) overlaps its start and late (50 to 70) its end,
    // while early is over and after begins too late. An end of 0 sets no upper limit, and slave 1
    // takes every section whatever the window.
    struct row {
        float start, end;
        int slave;
        std::vector<std::string> ids;
    } rows[] = {
        {30, 60, 0, {"across", "late"}},
        {30, 0, 0, {"across", "late", "after"}},
        {30, 60, 1, {"early", "across", "late", "after"}},
        {0, 20, 0, {"early"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.ids.size());
        SetUp();
        captured out = capture([&] {
            script_parse(sections, "t.kvx");
            demo_state.demo_start = r.start;
            demo_state.demo_end = r.end;
            demo_state.slave = r.slave;
            loading_phase();
        });
        EXPECT_EQ(queued(), r.ids);
        EXPECT_EQ(demo_state.load_total, (int)r.ids.size());
        EXPECT_EQ(demo_state.preload_total, 40);
        EXPECT_EQ(demo_state.loaded_count, 40 + (int)r.ids.size());
        EXPECT_EQ(loading_progress(), 1.0f);
        // None of the scripts has a [loading] section, so the phase reports that and still loads
        // the others.
        EXPECT_NE(out.err.find("Error: Loading section not found"), std::string::npos);
        EXPECT_NE(out.out.find("loading: " + std::to_string(r.ids.size()) + " sections to be loaded\n"),
                  std::string::npos);
        TearDown();
    }
}

TEST_F(loading_test, progress_rises_by_one_step_in_forty_plus_n)
{
    demo_state.preload_total = 40;
    demo_state.load_total = 10;
    demo_state.loaded_count = 0;
    EXPECT_EQ(loading_progress(), 0.0f);
    demo_state.loaded_count = 1;
    // One step of 40 + 10 is 0.02.
    EXPECT_FLOAT_EQ(loading_progress(), 0.02f);
    demo_state.loaded_count = 50;
    EXPECT_EQ(loading_progress(), 1.0f);
}

} // namespace
