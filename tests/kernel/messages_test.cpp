// The message functions: destinations, prefixes and the fatal path.
#include "core/messages.h"
#include "kernel_fixture.h"

#include <functional>

namespace {

// Captures what the message functions print and compares the text. Debug mode decides the outcome:
// with it on, traces and warnings appear and an error returns to its caller; with it off, both
// stay silent and an error ends the process. Errors take their context from
// demo_state.current_section and from the message_place objects alive at the moment of the call.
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
    // The newline in the format and the one added by the trace together leave an empty line.
    EXPECT_EQ(out.out, "Trace: hello 1\n\n");
    EXPECT_EQ(out.err, "Warning: second 12.50, message 'Finished section not detected'\n"
                       "Error: broken thing\n"
                       "DKERNEL ERROR: broken thing\n");
}

TEST_F(messages_test, section_and_script_errors_add_their_context)
{
    section s{};
    // Type 0 is loading in the registry, which gives the prefix its name; layer, start and end
    // fill the brackets.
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

TEST_F(messages_test, an_error_is_preceded_by_the_place_it_comes_from)
{
    section s{};
    s.end = 1;
    s.source = "main.kvx";
    s.source_line = 7;
    // section_error falls back on the section's own source line when no place is alive; a plain
    // dkernel_error does not, as the first row shows.
    demo_state.current_section = &s;
    struct row {
        const char *what;
        std::function<void()> report;
        const char *err;
    } rows[] = {
        {"no place", [] { dkernel_error("plain"); }, "Error: plain\n"},
        {"a section error names its script line", [] { section_error("1 string needed"); },
         "In 'main.kvx', line 7:\nError: loading (0, 0.000000 -> 1.000000): 1 string needed\n"},
        {"a file read for a section",
         [] {
             // Places nest: the innermost leads the message and the one around it follows after
             // "from".
             message_place section_place("main.kvx", 7);
             message_place file("data/k.spl", 3);
             dkernel_error("bad key");
         },
         "In 'data/k.spl', line 3 (from 'main.kvx', line 7):\nError: bad key\n"},
        {"a place without a line; an empty one names nothing",
         [] {
             message_place file("data/m.ogg");
             message_place none("");
             section_error("FMod: Unknown file format");
         },
         "In 'data/m.ogg':\nError: loading (0, 0.000000 -> 1.000000): FMod: Unknown file format\n"},
        {"a text that names its file and line already",
         [] {
             // The place line is dropped only if the text holds both file and line. The next row's
             // text has the file alone, so the place is still printed.
             message_place file("main.kvx", 12);
             script_error("Invalid layer", "main.kvx", 12);
         },
         "Error: Invalid layer (file 'main.kvx', line 12)\n"},
        {"a text that names the file but not the line",
         [] {
             message_place file("k.spl", 2);
             dkernel_error("Spline: incorrect channel in 'k.spl'");
         },
         "In 'k.spl', line 2:\nError: Spline: incorrect channel in 'k.spl'\n"},
        {"a place that has ended names nothing",
         [] {
             { message_place gone("old.kvx", 1); }
             dkernel_error("later");
         },
         "Error: later\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        captured out = capture(r.report);
        // Cuts off the second copy of the message, leaving the place and the first copy.
        const std::string err = out.err.substr(0, out.err.find("DKERNEL ERROR"));
        EXPECT_EQ(err, r.err);
    }
    // The section lives on this stack frame, so the pointer must not outlast the test.
    demo_state.current_section = nullptr;
}

TEST_F(messages_test, long_messages_are_cut_to_the_buffer)
{
    std::string big(5000, 'x');
    captured out = capture([&] { dkernel_error("%s", big.c_str()); });
    std::vector<std::string> lines = error_lines(out.err);
    ASSERT_EQ(lines.size(), 1u);
    // One byte of the buffer goes to the terminating zero.
    EXPECT_EQ(lines[0].size(), (size_t)MESSAGE_SIZE - 1);
}

TEST_F(messages_test, an_error_without_debug_ends_the_process)
{
    demo_state.debug = 0;
    // The call runs in a child process, so its exit does not end the test program.
    EXPECT_EXIT(dkernel_error("fatal %d", 7), testing::ExitedWithCode(1),
                "Error: fatal 7\nDKERNEL ERROR: fatal 7");
}

} // namespace
