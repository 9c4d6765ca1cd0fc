// Round trips of "ping" to an engine in slave mode while it plays a
// production, then 8 clients asking at once for 10 seconds; the frame rate
// the engine reports before and during the load. Run under xvfb-run.
// Usage: remote_bench TESSERA_BINARY PRODUCTION_DIR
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: remote_bench TESSERA_BINARY PRODUCTION_DIR\n");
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

    const double fps_idle = reply_fps(ask("f::command::ping"));
    std::vector<double> rtt;
    for (int i = 0; i < 500; i++) {
        auto t0 = clock_type::now();
        std::string r = ask("p" + std::to_string(i) + "::command::ping");
        if (r.find("::OK::") != std::string::npos)
            rtt.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    }

    std::atomic<long> answered{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; c++)
        clients.emplace_back([&, c] {
            long n = 0;
            while (!stop) {
                std::string r = ask("c" + std::to_string(c) + "_" + std::to_string(n++) + "::command::ping");
                (r.find("::OK::") != std::string::npos ? answered : failed)++;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double fps_loaded = reply_fps(ask("g::command::ping"));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    stop = true;
    for (std::thread &t : clients)
        t.join();

    kill(engine, SIGTERM);
    waitpid(engine, nullptr, 0);
    fs::remove_all(dir);

    std::printf("ping round trip over %zu requests: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", rtt.size(),
                percentile(rtt, 0.5), percentile(rtt, 0.99), percentile(rtt, 1.0));
    std::printf("8 clients for 10 s: %ld answered (%.0f per second), %ld unanswered\n", answered.load(),
                answered.load() / 10.0, failed.load());
    std::printf("frame rate: %.0f fps without requests, %.0f fps under the 8 clients (%.1f%%)\n", fps_idle,
                fps_loaded, fps_idle > 0 ? (fps_loaded / fps_idle - 1) * 100 : 0.0);
    return 0;
}
