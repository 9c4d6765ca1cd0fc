// An engine in slave mode driven over loopback: live edits seen in its
// screenshots, and clients that misbehave without stopping it.
#include "kernel_fixture.h"
#include "picture.h"
#include "process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

int connect_engine()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(28000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

std::string read_all(int fd)
{
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, (size_t)n);
    return reply;
}

// One request (with its zero byte) and the whole answer.
std::string ask(const std::string &request)
{
    int fd = connect_engine();
    if (fd < 0)
        return "<no connection>";
    std::string bytes = request + std::string(1, '\0');
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply = read_all(fd);
    close(fd);
    return reply;
}

// Waits (bounded) until the engine answers a ping in the play state: during
// loading it answers too, but edits of the section list wait.
bool wait_for_engine()
{
    for (int i = 0; i < 300; i++) {
        std::string reply = ask("0::command::ping");
        size_t fps = reply.find("::OK::");
        if (fps != std::string::npos) {
            size_t state = reply.find("::", fps + 6);
            if (state != std::string::npos && reply.compare(state, 5, "::2::") == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct slave_fixture : testing::Test {
    std::string dir;
    child_process engine;
    void SetUp() override
    {
        dir = production("slave 1\nsound 0\ndebug 1\ndemo_end 0\ndemo_name remote\n" LOADING_SECTION);
        picture_write(dir + "/data/red.tga", 16, 16, [](int, int) { return rgb{255, 0, 0}; });
        write_file(dir + "/red.txt", "[background]\nid bg\nstart 0\nend 1000\nlayer 2\nsTexture data/red.tga\n");
        engine = start_process({TESSERA_BINARY, "--batch", dir});
        ASSERT_TRUE(wait_for_engine());
    }
    void TearDown() override
    {
        const run_result &r = finish();
        EXPECT_EQ(r.status, 0) << r.err;
    }

    bool finished = false;
    run_result result;
    // Ends the engine once; what it printed.
    const run_result &finish()
    {
        if (!finished) {
            result = finish_process(engine);
            finished = true;
        }
        return result;
    }

    int taken = 0;   // the engine numbers screenshots per data directory

    // Takes a screenshot through the window and returns it.
    picture screenshot() { return window_screenshot(dir, "remote", taken++); }
};

TEST_F(slave_fixture, live_edits_change_the_picture)
{
    std::string text = slurp(dir + "/red.txt");
    ASSERT_NE(ask("1::section::new::" + text).find("1::OK::"), std::string::npos);
    picture shown = screenshot();
    ASSERT_GT(shown.width, 0);
    EXPECT_GT(shown.at(320, 240).r, 200);

    ASSERT_NE(ask("2::section::toggle::bg").find("::OK::"), std::string::npos);
    picture hidden = screenshot();
    ASSERT_GT(hidden.width, 0);
    EXPECT_EQ(hidden.lum(320, 240), 0);

    ask("3::section::toggle::bg");
    ask("4::section::setLayer::5::bg");
    EXPECT_GT(screenshot().at(320, 240).r, 200);

    ASSERT_NE(ask("5::section::delete::bg").find("::OK::"), std::string::npos);
    picture gone = screenshot();
    ASSERT_GT(gone.width, 0);
    EXPECT_EQ(gone.lum(320, 240), 0);
}

TEST_F(slave_fixture, hundreds_of_replacements_keep_drawing_the_newest_picture)
{
    // Every replacement loads its picture anew (sharing by name is for the
    // loading phase only): without slots given back, edit 257 would fail.
    picture_write(dir + "/data/green.tga", 16, 16, [](int, int) { return rgb{0, 255, 0}; });
    picture_write(dir + "/data/blue.tga", 16, 16, [](int, int) { return rgb{0, 0, 255}; });
    const std::string base = "[background]\nid bg\nstart 0\nend 1000\nlayer 2\nsTexture data/";
    ASSERT_NE(ask("1::section::new::" + base + "red.tga\n").find("1::OK::"), std::string::npos);
    const int edits = 300;
    int answered_ok = 0;
    for (int i = 0; i < edits; i++) {
        const char *colour = i % 2 ? "blue" : "green";
        std::string reply = ask("2::section::update::bg::" + base + colour + ".tga\n");
        answered_ok += reply.find("2::OK::") != std::string::npos;
    }
    EXPECT_EQ(answered_ok, edits);
    picture shown = screenshot();
    ASSERT_GT(shown.width, 0);
    EXPECT_GT(shown.at(320, 240).b, 200);   // the last edit (i = 299) shows blue
    EXPECT_LT(shown.at(320, 240).g, 50);

    // A replacement whose picture is missing is refused with the load's
    // error, and the section in place goes on drawing.
    std::string refused = ask("3::section::update::bg::" + base + "missing.tga\n");
    EXPECT_NE(refused.find("3::NOK::"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Error loading 'data/missing.tga'"), std::string::npos) << refused;
    EXPECT_GT(screenshot().at(320, 240).b, 200);
    std::string added = ask("4::section::new::" + base + "missing.tga\n");
    EXPECT_NE(added.find("4::NOK::"), std::string::npos) << added;
}

// The engine's resident memory in KiB, from /proc.
long resident_kib(int pid)
{
    std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST_F(slave_fixture, moving_a_section_gives_back_the_splines_it_bound_before)
{
    // Every move binds the section's splines again; a 200-key spline is
    // about 20 KiB, so 400 moves that kept the old ones would hold 8 MiB.
    std::string keys;
    for (int i = 0; i < 200; i++)
        keys += "{ " + std::to_string(0.3 + 0.001 * i) + ", 0.5, 0, 0, 0.2 }\n";
    write_file(dir + "/data/place.spl", keys);
    const std::string text = "[image2D]\nid moving\nstart 0\nend 1000\nlayer 2\nsTexture data/red.tga\n"
                             "cPlace data/place.spl\n";
    ASSERT_NE(ask("1::section::new::" + text).find("1::OK::"), std::string::npos);
    auto move = [&](int from, int count) {
        int ok = 0;
        for (int i = from; i < from + count; i++)
            ok += ask("2::section::setStartTime::" + std::to_string(i % 2 ? 0.5 : 0.25) + "::moving")
                      .find("2::OK::") != std::string::npos;
        return ok;
    };
    // A first round lets the allocator and the driver settle.
    ASSERT_EQ(move(0, 100), 100);
#ifdef __SANITIZE_ADDRESS__
    // Freed blocks stay resident in the sanitizer's quarantine: in that
    // build the resident size says nothing, and only the moves are checked.
    ASSERT_EQ(move(100, 400), 400);
    return;
#endif
    const long before = resident_kib(engine.pid);
    ASSERT_GT(before, 0);
    ASSERT_EQ(move(100, 400), 400);
    const long after = resident_kib(engine.pid);
    EXPECT_LT(after - before, 2048) << "grew from " << before << " KiB to " << after << " KiB";
}

TEST_F(slave_fixture, an_edit_stops_the_frame_being_drawn_and_shows_in_the_next)
{
    // Frames spent nearly all in drawing sections (eight wide glows): an
    // edit that comes meanwhile finds the frame stale, and the engine takes
    // it at the next section's end instead of after the whole frame.
    std::string text = slurp(dir + "/red.txt");
    ASSERT_NE(ask("1::section::new::" + text).find("1::OK::"), std::string::npos);
    for (int i = 0; i < 8; i++)
        ASSERT_NE(ask("2::section::new::[efxRadialGlow]\nid glow" + std::to_string(i) +
                      "\nstart 0\nend 1000\nlayer " + std::to_string(10 + i) +
                      "\nparam 0.5 0.5 0.5 4 8 0 1 1 0.1 0.1 0.5 0.5 0.5 0.5\n")
                          .find("2::OK::"),
                  std::string::npos);
    const picture before = screenshot();
    ASSERT_GT(before.width, 0);
    int answered = 0;
    for (int i = 0; i < 40; i++) {
        answered += ask("3::section::toggle::bg").find("3::OK::") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));
    }
    EXPECT_EQ(answered, 40);
    // What the frames cost, costliest sections first: a glow before the
    // background it blurs.
    const std::string costs = ask("4::command::costs");
    EXPECT_NE(costs.find("4::OK::"), std::string::npos) << costs;
    EXPECT_NE(costs.find("::frames="), std::string::npos) << costs;
    EXPECT_NE(costs.find(";sections=glow"), std::string::npos) << costs;
    EXPECT_NE(costs.find(",bg="), std::string::npos) << costs;
    // An even count of toggles: the red background shows again, as before.
    const picture after = screenshot();
    ASSERT_GT(after.width, 0);
    EXPECT_GT(before.at(320, 240).r, 150);
    for (int x : {20, 320, 600})
        EXPECT_EQ(after.at(x, 240).r, before.at(x, 240).r) << x;
    const run_result &r = finish();
    EXPECT_NE(r.out.find("Trace: a frame was stopped for an edit"), std::string::npos) << r.out.substr(0, 2000);
}

TEST_F(slave_fixture, misbehaving_clients_leave_it_serving)
{
    // 3000 bytes without a zero byte: more than a request may hold.
    std::string big = "9::command::ping::" + std::string(3000 - 18, 'x');
    int fd = connect_engine();
    ASSERT_GE(fd, 0);
    send(fd, big.data(), big.size(), MSG_NOSIGNAL);
    std::string reply = read_all(fd);
    close(fd);
    EXPECT_NE(reply.find("9::NOK::"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Request too long"), std::string::npos) << reply;
    EXPECT_NE(ask("10::command::ping").find("10::OK::"), std::string::npos);

    // A client that sends half a request and goes away.
    fd = connect_engine();
    send(fd, "11::command::pi", 15, MSG_NOSIGNAL);
    close(fd);
    // A client that connects and says nothing.
    int silent = connect_engine();
    ASSERT_GE(silent, 0);
    EXPECT_NE(ask("12::command::ping").find("12::OK::"), std::string::npos);
    // The silent one is dropped after the deadline, without an answer.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_all(silent), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    close(silent);
    // A request without its zero byte is answered once the client goes quiet.
    fd = connect_engine();
    send(fd, "13::command::ping", 17, MSG_NOSIGNAL);
    reply = read_all(fd);
    close(fd);
    EXPECT_NE(reply.find("13::OK::"), std::string::npos) << reply;
}

} // namespace
