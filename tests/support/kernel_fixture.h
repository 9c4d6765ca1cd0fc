// Shared helpers for kernel tests: a clean demo_state in debug mode (errors
// return), captured console output and scratch directories.
#pragma once

#include "core/demo.h"
#include "core/section.h"
#include "core/spline.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct captured {
    std::string out;
    std::string err;
};

template <class F> captured capture(F &&f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// The "Error: ..." lines of captured standard error, in order.
std::vector<std::string> error_lines(const std::string &err);

// Sections of section_list in script order (oldest first).
std::vector<section *> sections_in_order();

// A new empty directory under the system's temporary directory.
std::string temp_dir();
void write_file(const std::string &path, const std::string &content);

class kernel_test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A kernel test with a window open: `open_window` (from a fixture's SetUp)
// opens one of the given size without a band; TearDown closes it. `call`
// runs one callback of a section as the timeline does.
class window_test : public kernel_test {
protected:
    bool open_window(int width, int height);
    void TearDown() override;
    static void call(section *s, section_callback section_type::*which);
};
