// The real binary as a subprocess: options, the data directory, the fatal
// path and debug-mode continuation.
#include "kernel_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs the program with stdin closed; the exit status, or -1 on a signal.
run_result run(const std::vector<std::string> &args, const std::string &cwd = ".")
{
    std::string dir = temp_dir();
    std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open("/dev/null", O_RDONLY);
        dup2(o, 1);
        dup2(e, 2);
        dup2(n, 0);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run_result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

TEST(startup, options)
{
    run_result help = run({TESSERA_BINARY, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "Usage: tessera [options] [data_dir]"));
    run_result version = run({TESSERA_BINARY, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(contains(version.out, "tessera " TESSERA_VERSION));
    run_result bad = run({TESSERA_BINARY, "--frobnicate"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(contains(bad.err, "unknown option '--frobnicate'"));
}

TEST(startup, a_script_error_is_fatal_with_status_one)
{
    std::string dir = temp_dir();
    write_file(dir + "/a.kvx", "[nosuchtype]\nstart 0\n");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Unknown section type (file './a.kvx', line 1)\n"
                     "DKERNEL ERROR: Unknown section type (file './a.kvx', line 1)\n");
    EXPECT_FALSE(contains(r.out, "Engine inited"));
}

TEST(startup, debug_mode_reports_and_goes_on)
{
    std::string dir = temp_dir();
    write_file(dir + "/a.kvx", "debug 1\n[nosuchtype]\nstart 0\n[image]\nstart 1\nend 2\n");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "Error: Unknown section type (file './a.kvx', line 2)\n"));
    std::vector<std::string> traces = {
        "Trace: Scripts loaded\n",
        "Trace: Tessera: Scripts Loaded\n",
        "Trace: Tessera: Running in standalone mode\n",
        "Trace: Tessera: Config Dialog executed\n",
        "Trace: Tessera: Engine inited successfully\n",
        "Trace: Tessera: Main loop ended successfully\n",
        "Trace: Network closed.\n",
        "Trace: Tessera: Engine closed\n",
    };
    size_t at = 0;
    for (const std::string &t : traces) {
        size_t found = r.out.find(t, at);
        EXPECT_NE(found, std::string::npos) << t;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_TRUE(contains(r.out, "1 sections read"));
}

TEST(startup, without_an_argument_the_program_directory_is_used)
{
    std::string prog_dir = temp_dir(), other = temp_dir();
    ASSERT_EQ(symlink(TESSERA_BINARY, (prog_dir + "/tessera").c_str()), 0);
    write_file(prog_dir + "/beside.kvx", "[besidetype]\n");
    write_file(other + "/here.kvx", "[heretype]\n");
    run_result r = run({prog_dir + "/tessera", "--batch"}, other);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Unknown section type (file './beside.kvx', line 1)"));
}

TEST(startup, a_missing_data_directory_leaves_the_walk_where_it_started)
{
    std::string cwd = temp_dir();
    write_file(cwd + "/here.kvx", "[heretype]\n");
    run_result r = run({TESSERA_BINARY, "--batch", cwd + "/does-not-exist"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Error: Unknown section type (file './here.kvx', line 1)"));
}

TEST(startup, bench_score_is_not_worked_out_before_time_passes)
{
    std::string dir = temp_dir();
    write_file(dir + "/a.kvx", "bench 1\n");
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "Score:"));
}

} // namespace
