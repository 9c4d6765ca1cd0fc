// The message functions: destinations, prefixes and the fatal path.
#include "core/messages.h"
#include "kernel_fixture.h"

namespace {

class messages_test : public kernel_test {};

TEST_F(messages_test, quiet_console_without_debug)
{
    demo_state.debug = 0;
    captured out = capture([] {
        dkernel_trace("hello %d\n", 1);
        dkernel_warning("careful");
    });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
}

TEST_F(messages_test, debug_console_texts)
{
    demo_state.time = 12.5f;
    captured out = capture([] {
        dkernel_trace("hello %d\n", 1);
        dkernel_warning("Finished section not detected");
        dkernel_error("broken %s", "thing");
    });
    EXPECT_EQ(out.out, "Trace: hello 1\n\n");
    EXPECT_EQ(out.err, "Warning: second 12.50, message 'Finished section not detected'\n"
                       "Error: broken thing\n"
                       "DKERNEL ERROR: broken thing\n");
}

TEST_F(messages_test, section_and_script_errors_add_their_context)
{
    section s{};
    s.type = 0;
    s.layer = 0;
    s.start = 0;
    s.end = 1;
    demo_state.current_section = &s;
    captured out = capture([] {
        section_error("%d params needed", 17);
        script_error("Invalid layer", "main.kvx", 12);
    });
    EXPECT_EQ(error_lines(out.err), (std::vector<std::string>{"loading (0, 0.000000 -> 1.000000): 17 params needed",
                                                              "Invalid layer (file 'main.kvx', line 12)"}));
}

TEST_F(messages_test, long_messages_are_cut_to_the_buffer)
{
    std::string big(5000, 'x');
    captured out = capture([&] { dkernel_error("%s", big.c_str()); });
    std::vector<std::string> lines = error_lines(out.err);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), (size_t)MESSAGE_SIZE - 1);
}

TEST_F(messages_test, an_error_without_debug_ends_the_process)
{
    demo_state.debug = 0;
    EXPECT_EXIT(dkernel_error("fatal %d", 7), testing::ExitedWithCode(1),
                "Error: fatal 7\nDKERNEL ERROR: fatal 7");
}

} // namespace
