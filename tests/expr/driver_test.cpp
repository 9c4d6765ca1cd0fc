// The engine expression driver: compile messages, engine variables and the
// state formulas keep between evaluations.
#include "sections/formula.h"
#include "gfx/video.h"
#include "kernel_fixture.h"
#include "sound/sound.h"

namespace {

// Runs formula texts through initExpression and expression_evaluate and checks the rewritten text,
// the error field, the printed messages and the variables left behind. Output is read through
// capture, which runs a lambda and hands back what was printed. The engine variable test fills
// globals such as demo_state and beat first, then calls expression_set_engine_vars before it
// evaluates.
class driver_test : public kernel_test {};

TEST_F(driver_test, spaces_are_removed_and_traced)
{
    expression e;
    e.text = "x = t * 2;";
    captured out = capture([&] { initExpression(&e); });
    // The text has one space on either side of = and of *, hence the count of 4.
    EXPECT_NE(out.out.find("Trace: exprevaldriver: initExpression: [x=t*2;] (4 spaces removed)\n"), std::string::npos);
    EXPECT_EQ(e.text, "x=t*2;");
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(out.err, "");
}

TEST_F(driver_test, a_parse_error_shows_its_box_and_later_evaluations_report_17)
{
    expression e;
    e.text = "x=1";
    captured out = capture([&] { initExpression(&e); });
    EXPECT_EQ(e.error, 13);
    EXPECT_EQ(out.err, "PROBLEM: PROBLEM7\nError: Expression Parse Error 13\n\nDKERNEL ERROR: Expression Parse Error 13\n\n");
    // The 42 is a marker: a refused evaluation must leave the old result in place.
    e.result = 42;
    EXPECT_EQ(expression_evaluate(&e), 17);
    EXPECT_EQ(e.result, 42);

    expression never;   // never compiled: no compiled expression at all
    EXPECT_EQ(expression_evaluate(&never), 2);
}

TEST_F(driver_test, a_parse_error_without_debug_ends_the_program)
{
    // With debug at 0 the call exits with status 1, so it has to run inside EXPECT_EXIT, whose
    // child process takes the exit.
    demo_state.debug = 0;
    expression e;
    e.text = "x=(1;";
    EXPECT_EXIT(initExpression(&e), testing::ExitedWithCode(1), "PROBLEM7\nError: Expression Parse Error 12");
}

TEST_F(driver_test, long_texts_are_announced_first)
{
    expression e;
    // 823 characters as written, 523 once the spaces are gone.
    e.text = std::string(300, ' ') + "x=" + std::string(520, '1') + ";";
    captured out = capture([&] { initExpression(&e); });
    // Searching backwards from position 0 can match only at the start, so the announcement must
    // precede the parse error.
    EXPECT_EQ(out.err.rfind("PROBLEM: PROBLEM\n", 0), 0u);
    EXPECT_EQ(e.error, EXPR_BAD_TOKEN);   // the number is one token of 520 digits
}

TEST_F(driver_test, engine_variables_and_state_across_frames)
{
    section s{};
    s.start = 2;
    s.end = 6;
    s.duration = 4;
    demo_state.current_section = &s;
    demo_state.fps_value = 50;
    demo_state.gl_rttWidth = 1024;
    demo_state.gl_rttHeight = 512;
    screen_viewport.width = 640;
    screen_viewport.height = 360;
    beat = 0.5f;

    expression a, b;
    // c reads its own previous value, which makes it a counter of evaluations.
    a.text = "c=c+1;v=t/tend+beat+fps+vpWidth+vpHeight+rttWidth+rttHeight;";
    b.text = a.text;
    capture([&] {
        initExpression(&a);
        initExpression(&b);
    });
    for (int frame = 0; frame < 3; frame++) {
        s.run_time = frame * 2.0f;
        expression_set_engine_vars(&a);
        ASSERT_EQ(expression_evaluate(&a), 0);
        double v;
        ASSERT_EQ(value_list_get(a.variables, "v", &v), 0);
        // On the last frame t is 4, so v is 4/4 + 0.5 + 50 + 640 + 360 + 1024 + 512 = 2587.5.
        EXPECT_DOUBLE_EQ(v, frame * 2.0 / 4 + 0.5 + 50 + 640 + 360 + 1024 + 512);
        ASSERT_EQ(value_list_get(a.variables, "tend", &v), 0);
        EXPECT_EQ(v, 4);
    }
    // Same text, but a variable list of its own: one evaluation gives c = 1 while a has reached 3.
    expression_set_engine_vars(&b);
    ASSERT_EQ(expression_evaluate(&b), 0);
    double ca, cb;
    value_list_get(a.variables, "c", &ca);
    value_list_get(b.variables, "c", &cb);
    EXPECT_EQ(ca, 3);
    EXPECT_EQ(cb, 1);
    // These globals outlive the test, so they are put back by hand.
    beat = 0;
    screen_viewport = {};
}

} // namespace
