// An engine in slave mode held at one moment of a production (paused at
// 12 s, so every phase draws the same content): ping round trips against
// the frame time, an editor scrubbing with currentTime 60 times a second for
// 10 s, then 8 clients asking as fast as they can for 10 s; the frame rate
// the engine reports idle and under each load. Run under xvfb-run.
// Usage: remote_bench TESSERA_BINARY PRODUCTION_DIR [--short]
// (--short: each phase a second or two, for the test suite)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::string ask(const std::string &request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(28000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string bytes = request + std::string(1, '\0');
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, (size_t)n);
    close(fd);
    return reply;
}

double reply_fps(const std::string &reply)
{
    size_t at = reply.find("::OK::");
    return at == std::string::npos ? 0 : std::atof(reply.c_str() + at + 6);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(size_t)(p * (double)(v.size() - 1))];
}

} // namespace

int main(int argc, char **argv)
{
    const bool short_mode = bench_take_short_mode(&argc, argv);
    const double phase = short_mode ? 2 : 10;   // seconds of scrubbing, of the 8 clients
    if (argc != 3) {
        std::fprintf(stderr, "usage: remote_bench TESSERA_BINARY PRODUCTION_DIR [--short]\n");
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / ("tessera-remote-bench-" + std::to_string(getpid()));
    fs::copy(argv[2], dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(dir / "headless.kvx");
    std::ofstream(dir / "zz_slave.kvx") << "slave 1\nsound 0\ndemo_end 0\n";

    pid_t engine = fork();
    if (engine == 0) {
        execl(argv[1], argv[1], "--batch", dir.c_str(), (char *)nullptr);
        _exit(127);
    }
    bool up = false;
    for (int i = 0; i < 200 && !up; i++) {
        up = ask("w::command::ping").find("::OK::0") == std::string::npos && !ask("w::command::ping").empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));   // past the loading, frame rate settled

    ask("h1::command::pause");
    ask("h2::command::currentTime::12");
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The reported rate averages 0.3 s windows: a phase's rate is the mean
    // of samples taken every half second.
    auto sample_fps = [](double seconds) {
        double sum = 0;
        int n = 0;
        for (auto end = clock_type::now() + std::chrono::duration<double>(seconds); clock_type::now() < end; n++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            sum += reply_fps(ask("f::command::ping"));
        }
        return n ? sum / n : 0.0;
    };
    const double fps_idle = sample_fps(short_mode ? 1 : 5);

    std::vector<double> rtt;
    for (int i = 0; i < (short_mode ? 50 : 500); i++) {
        auto t0 = clock_type::now();
        std::string r = ask("p" + std::to_string(i) + "::command::ping");
        if (r.find("::OK::") != std::string::npos)
            rtt.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }

    // An editor's timeline scrubber: currentTime at 60 Hz, over half a
    // second of the production around the same moment.
    std::atomic<bool> stop{false};
    std::vector<double> scrub_rtt;
    std::thread scrubber([&] {
        auto next = clock_type::now();
        for (int i = 0; !stop; i++) {
            char request[64];
            std::snprintf(request, sizeof request, "s%d::command::currentTime::%.4f", i, 12 + 0.5 * (i % 60) / 60.0);
            auto t0 = clock_type::now();
            if (ask(request).find("::OK::") != std::string::npos)
                scrub_rtt.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    });
    const double fps_scrub = sample_fps(phase);
    stop = true;
    scrubber.join();
    ask("h3::command::currentTime::12");

    std::atomic<long> answered{0}, failed{0};
    stop = false;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; c++)
        clients.emplace_back([&, c] {
            long n = 0;
            while (!stop) {
                std::string r = ask("c" + std::to_string(c) + "_" + std::to_string(n++) + "::command::ping");
                (r.find("::OK::") != std::string::npos ? answered : failed)++;
            }
        });
    const double fps_flood = sample_fps(phase);
    stop = true;
    for (std::thread &t : clients)
        t.join();

    kill(engine, SIGTERM);
    waitpid(engine, nullptr, 0);
    fs::remove_all(dir);

    const double frame_ms = fps_idle > 0 ? 1000 / fps_idle : 0;
    std::printf("frame time at 12 s (paused): %.2f ms (%.0f fps)\n", frame_ms, fps_idle);
    std::printf("ping round trip over %zu requests: p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p50 <= %.2f ms)\n",
                rtt.size(), percentile(rtt, 0.5), percentile(rtt, 0.99), percentile(rtt, 1.0), frame_ms + 1);
    std::printf("scrubbing at 60 Hz for %.0f s: %zu requests, p50 %.2f ms; %.0f fps (%+.1f%% against idle)\n",
                phase, scrub_rtt.size(), percentile(scrub_rtt, 0.5), fps_scrub,
                fps_idle > 0 ? (fps_scrub / fps_idle - 1) * 100 : 0.0);
    std::printf("8 clients for %.0f s: %ld answered (%.0f per second), %ld unanswered; %.0f fps (%+.1f%%)\n",
                phase, answered.load(), answered.load() / phase, failed.load(), fps_flood,
                fps_idle > 0 ? (fps_flood / fps_idle - 1) * 100 : 0.0);
    bool measured = bench_figure(fps_idle, "the idle frame rate");
    measured = bench_figure(percentile(rtt, 0.5), "the ping round trip") && measured;
    measured = bench_figure(percentile(scrub_rtt, 0.5), "the scrubbing round trip") && measured;
    measured = bench_figure(fps_scrub, "the frame rate while scrubbing") && measured;
    measured = bench_figure((double)answered.load(), "the 8 clients' answers") && measured;
    return measured ? 0 : 1;
}
