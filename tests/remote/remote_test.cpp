// The slave protocol without a network: request fields, command replies and
// the section operations on the timeline, and the peer allowlist.
#include "core/script.h"
#include "kernel_fixture.h"
#include "remote/net2.h"
#include "remote/slave_client.h"
#include "engine/slave.h"

#include <arpa/inet.h>

namespace {

// Feeds request strings straight to command_execute and checks the reply text and what changed in
// demo_state, so no socket is involved. A request is fields joined by "::", and its first field,
// the tag, comes back at the front of the reply, followed by status, frame rate, play state, time
// and message. Because replies quote demo_state, tests set the fields they depend on before
// sending anything. The peer test stands apart: it only loads an address list and queries it.
class remote_test : public kernel_test {};

TEST_F(remote_test, request_fields)
{
    EXPECT_EQ(request_field("7::command::ping", 1), "7");
    EXPECT_EQ(request_field("7::command::ping", 3), "ping");
    EXPECT_EQ(request_field("7::command::ping", 4), "");
    // Runs of colons count as one separator and leading ones are skipped, so the fields here are
    // a, b and c. Splitting strictly on "::" would give something else.
    EXPECT_EQ(request_field(":::a:b::::c:", 3), "c");
    EXPECT_EQ(request_field("", 1), "");
}

TEST_F(remote_test, command_replies)
{
    demo_state.play_state = 2;
    demo_state.time = 3.5f;
    demo_state.fps_value = 50;
    struct row {
        const char *request;
        const char *status;
        const char *message;
    } rows[] = {
        {"7::command::ping", "OK", ""},
        {"1::command::Pause", "NOK", "Unknown command (1::command::Pause)"},
        {"1::section::move::a", "NOK", "Unknown section (1::section::move::a)"},
        {"1::scene::x", "NOK", "Unknown message (1::scene::x)"},
        {"2::command::currentTime", "NOK", "Invalid number (2::command::currentTime)"},
        {"2::command::endTime::soon", "NOK", "Invalid number (2::command::endTime::soon)"},
        {"3::section::setLayer::4", "NOK", "Missing argument (3::section::setLayer::4)"},
        {"3::section::setStartTime::x::a", "NOK", "Invalid number (3::section::setStartTime::x::a)"},
        {"4::section::new::fps 1", "NOK", "Section text must hold exactly one section"},
    };
    // The middle part: frame rate, play state and time as the state above
    // gives them.
    for (const row &r : rows) {
        SCOPED_TRACE(r.request);
        // The tag is taken from the request itself, so the ping row expects
        // "7::OK::50.000000::2::3.500000::". Every row expects the time 3.5, which also shows that
        // a rejected currentTime leaves the clock alone.
        EXPECT_EQ(command_execute(r.request),
                  request_field(r.request, 1) + "::" + r.status + "::50.000000::2::3.500000::" + r.message);
    }
    // The echoed request is cut to the message buffer.
    std::string long_request = "9::nothing::" + std::string(1500, 'x');
    std::string reply = command_execute(long_request.c_str());
    // find() lands on the "::" before the message and + 2 steps over it, so the rest of the reply
    // must be exactly SLAVE_MESSAGE_SIZE - 1 characters. The 1500 x's have to outgrow that buffer
    // for any cut to happen.
    EXPECT_EQ(reply.size(), reply.find("::Unknown message (") + 2 + (size_t)SLAVE_MESSAGE_SIZE - 1);
}

TEST_F(remote_test, the_client_builds_what_the_engine_reads_and_reads_what_it_answers)
{
    demo_state.play_state = 4;
    demo_state.time = 1.25f;
    demo_state.fps_value = 30;
    std::string request, why;
    ASSERT_TRUE(slave_request("t1", "command", "currentTime", {"7.5"}, &request, &why));
    // The built request carries its terminating zero byte as part of the string: 29 visible
    // characters, then '\0'.
    EXPECT_EQ(request, std::string("t1::command::currentTime::7.5", 29) + '\0');
    slave_reply r;
    ASSERT_TRUE(slave_reply_parse(command_execute(request.c_str()), &r));
    EXPECT_EQ(r.tag, "t1");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.state, 4);
    // The reply reports the state after the command ran: 7.5, not the 1.25 set above.
    EXPECT_EQ(r.time, "7.500000");
    EXPECT_EQ(r.message, "");

    ASSERT_TRUE(slave_request("t2", "section", "setLayer", {"4"}, &request, &why));
    // r is reused on purpose: the parser must overwrite ok and message left from the previous
    // reply.
    ASSERT_TRUE(slave_reply_parse(command_execute(request.c_str()), &r));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Missing argument (t2::section::setLayer::4)");

    // What the protocol cannot carry is refused with its line, never cut.
    struct row {
        std::string argument, why;
    } refused[] = {
        {"[image]\nid a\nsTexture C:/pictures/a.tga\n", "the protocol cannot carry a ':' (line 3 of the text)"},
        {std::string("[image]\nid \0a\n", 15), "the protocol cannot carry a zero byte (line 2 of the text)"},
    };
    for (const row &x : refused) {
        EXPECT_FALSE(slave_request("t3", "section", "new", {x.argument}, &request, &why));
        EXPECT_EQ(why, x.why);
    }
    // Answers that are not replies, and one whose message holds "::".
    EXPECT_FALSE(slave_reply_parse("", &r));
    EXPECT_FALSE(slave_reply_parse("t::MAYBE::1::2::3::", &r));
    ASSERT_TRUE(slave_reply_parse("t::NOK::1::2::3::a::b", &r));
    EXPECT_EQ(r.message, "a::b");
    EXPECT_NE(slave_tag(), slave_tag());
}

TEST_F(remote_test, timeline_commands_clamp)
{
    // An end before the start is pulled up to the start (4 becomes 10), and a start past the end
    // is pulled back to it (50 becomes 40). An end of 0 does not limit the start, so 50 stays; a
    // negative start becomes 0.
    struct row {
        float demo_start, demo_end;
        const char *request;
        float want_start, want_end;
    } rows[] = {
        {0, 20, "5::command::endTime::-3", 0, 0},
        {10, 20, "5::command::endTime::4", 10, 10},
        {0, 40, "6::command::startTime::50", 40, 40},
        {0, 0, "6::command::startTime::50", 50, 0},
        {5, 40, "6::command::startTime::-2", 0, 40},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.request);
        demo_state.demo_start = r.demo_start;
        demo_state.demo_end = r.demo_end;
        command_execute(r.request);
        EXPECT_EQ(demo_state.demo_start, r.want_start);
        EXPECT_EQ(demo_state.demo_end, r.want_end);
    }
    command_execute("8::command::currentTime::-4");
    EXPECT_EQ(demo_state.time, 0.0f);
    command_execute("8::command::currentTime::12.25");
    EXPECT_EQ(demo_state.time, 12.25f);
}

// Walks the ready queue, which is ordered by start time, unlike sections_in_order(), which keeps a
// at index 0 even after its start moves past the others.
std::vector<std::string> queue_ids()
{
    std::vector<std::string> ids;
    for (section *s = demo_state.ready_queue; s; s = s->ready_next)
        ids.push_back(s->id);
    return ids;
}

TEST_F(remote_test, section_operations_edit_the_timeline)
{
    demo_state.play_state = 4;   // paused; without a window a toggle draws no frame
    demo_state.demo_end = 0;
    demo_state.time = 0;
    capture([] {
        script_parse("[efxInverse]\nid a\nstart 0\nend 10\nlayer 1\n[efxInverse]\nid b\nstart 5\nend 10\n", "t.kvx");
    });
    std::string reply;
    capture([&] { reply = command_execute("1::section::new::[efxInverse]\nid c\nstart 2\nend 3\n"); });
    EXPECT_NE(reply.find("::OK::"), std::string::npos) << reply;
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"a", "c", "b"}));

    // The unknown id "nobody" is passed over and a is still changed.
    command_execute("2::section::setStartTime::12.5::a,nobody");
    section *a = sections_in_order()[0];
    EXPECT_EQ(a->start, 12.5f);
    // Moving the start keeps the end at 10, so the duration is -2.5 until setEndTime below makes
    // it 20 - 12.5 = 7.5.
    EXPECT_EQ(a->duration, 10 - 12.5f);
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"c", "b", "a"}));   // queued by its new start

    command_execute("3::section::setEndTime::20::a");
    EXPECT_EQ(a->duration, 7.5f);
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"c", "b", "a"}));

    command_execute("4::section::toggle::b,c");
    EXPECT_EQ(sections_in_order()[1]->enabled, 0);
    EXPECT_EQ(sections_in_order()[2]->enabled, 0);
    command_execute("5::section::setLayer::7::c");
    EXPECT_EQ(sections_in_order()[2]->layer, 7);

    command_execute("6::section::delete::c");
    EXPECT_EQ(sections_in_order().size(), 2u);
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"b", "a"}));

    capture([&] { reply = command_execute("7::section::update::b::[efxInverse]\nid b\nstart 1\nend 2\n"); });
    EXPECT_NE(reply.find("::OK::"), std::string::npos) << reply;
    ASSERT_EQ(sections_in_order().size(), 2u);
    // The updated b keeps its place in the list, takes the new start, and is enabled again
    // although the toggle above had switched it off.
    EXPECT_EQ(sections_in_order()[1]->start, 1.0f);
    EXPECT_EQ(sections_in_order()[1]->enabled, 1);

    // While loading, the section list is not edited.
    demo_state.play_state = 0;
    reply = command_execute("8::section::delete::a");
    EXPECT_NE(reply.find("::NOK::"), std::string::npos);
    EXPECT_EQ(sections_in_order().size(), 2u);
}

TEST(remote_peers, loopback_and_configured_addresses)
{
    // inet_pton leaves the address in network byte order, which is the form net2_peer_allowed is
    // given.
    auto allowed = [](const char *address) {
        in_addr a{};
        inet_pton(AF_INET, address, &a);
        return net2_peer_allowed(a.s_addr);
    };
    net2_set_allowed("");
    EXPECT_TRUE(allowed("127.0.0.1"));
    EXPECT_TRUE(allowed("127.8.9.10"));
    EXPECT_FALSE(allowed("192.168.1.20"));
    EXPECT_FALSE(allowed("10.1.2.3"));
    // Three forms are mixed here: a dotted prefix, a network with a bit count and a full address,
    // with and without spaces after the commas. The unreadable last entry does not discard the
    // others.
    net2_set_allowed("192.168.1., 10.0.0.0/8,172.16.5.9, bogus");
    EXPECT_TRUE(allowed("192.168.1.20"));
    EXPECT_FALSE(allowed("192.168.2.20"));
    EXPECT_TRUE(allowed("10.200.0.1"));
    EXPECT_TRUE(allowed("172.16.5.9"));
    EXPECT_FALSE(allowed("172.16.5.10"));
    // The list outlives the test, so it is emptied again for whatever runs next in the process.
    net2_set_allowed("");
}

} // namespace
