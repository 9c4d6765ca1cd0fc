// Splines: key files, binding to a section and the Hermite evaluation.
#include "core/script.h"
#include "core/spline.h"
#include "kernel_fixture.h"
#include "process.h"
#include "zip_writer.h"

#include <cstring>
#include <unistd.h>

namespace {

// Turns key texts into splines and evaluates them, first directly and then through a section whose
// script names the files. The keys carry no times of their own: they are spread evenly over a
// duration set after parsing, either by the test or when the section is bound. spline_eval finds
// its spline through demo_state.current_section, which has to be set before the call.
class spline_test : public kernel_test {};

// Gives a spline ready for evaluation. The duration is set last, because the spacing of the keys
// depends on how many were read.
std::unique_ptr<spline> parsed(const char *text, float duration)
{
    std::unique_ptr<spline> sp = spline_parse(text, std::strlen(text), "t.spl");
    spline_set_duration(sp.get(), duration);
    return sp;
}

TEST_F(spline_test, evaluation_table)
{
    // Keys 0, 10, 0 over 2 stand at times 0, 1 and 2. The inner tangent is the slope between its
    // neighbours, 0, and the first one is 10, so halfway through the first segment the curve gives
    // 0.5 * 10 + 0.125 * 10 = 6.25. The second segment mirrors it. With two keys both tangents
    // equal the slope, hence the straight line.
    struct row {
        const char *what;
        const char *keys;
        float duration;
        float t;
        std::vector<float> expect;
    } rows[] = {
        {"two keys give a straight line", "{0, 0}\n{10, 20}\n", 4, 1, {2.5f, 5}},
        {"two keys, halfway", "{0, 0}\n{10, 20}\n", 4, 2, {5, 10}},
        {"start is the first key", "0 0\n10 20\n", 4, 0, {0, 0}},
        {"past the end is the last key", "0 0\n10 20\n", 4, 9, {10, 20}},
        {"one key everywhere", "; only\n3 4 5\n", 4, 2.5f, {3, 4, 5}},
        {"inner tangent of three keys", "0\n10\n0\n", 2, 0.5f, {6.25f}},
        {"inner tangent, second segment", "0\n10\n0\n", 2, 1.5f, {6.25f}},
        {"zero duration gives the last key", "1\n2\n3\n", 0, 0, {3}},
        {"zero duration before the start", "1\n2\n3\n", 0, -1, {3}},
        {"CRLF lines", "1 2\r\n3 4\r\n", 1, 1, {3, 4}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<spline> sp = parsed(r.keys, r.duration);
        float v[4] = {-1, -1, -1, -1};
        spline_interpolate(sp.get(), v, r.t);
        for (size_t i = 0; i < r.expect.size(); i++)
            EXPECT_FLOAT_EQ(v[i], r.expect[i]);
    }
}

TEST_F(spline_test, a_spline_without_keys_writes_nothing)
{
    std::unique_ptr<spline> sp = parsed("; comments only\n\n", 5);
    EXPECT_EQ(sp->key_count, 0);
    // The 7 shows whether the output was touched.
    float v[2] = {7, 7};
    spline_interpolate(sp.get(), v, 1);
    EXPECT_EQ(v[0], 7);
}

TEST_F(spline_test, bad_key_lines_are_reported)
{
    // The first readable key fixes the number of channels. A bad line is reported and passed over,
    // so "abc" does not count and the next line sets 2; of 17 values 16 are kept.
    struct row {
        std::string keys;
        std::vector<std::string> errors;
        int channels;
    } rows[] = {
        {"abc\n1 2\n", {"Spline: incorrect format in 't.spl'"}, 2},
        {"1 2\n1 2 3\n", {"Spline: incorrect channel in 't.spl'"}, 2},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n",
         {"Script parser: too many floats in vector '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"}, 16},
        {"1\n" + std::string(600, '2') + "\n3\n", {"Spline: line too long in 't.spl'"}, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.keys.substr(0, 20));
        std::unique_ptr<spline> sp;
        captured out = capture([&] { sp = spline_parse(r.keys.data(), r.keys.size(), "t.spl"); });
        EXPECT_EQ(error_lines(out.err), r.errors);
        EXPECT_EQ(sp->channels, r.channels);
    }
}

TEST_F(spline_test, a_nul_byte_ends_what_its_line_says_and_the_lines_after_it_count)
{
    // The length is given because a plain C string would end after "3 4".
    const std::string keys("1 2\n3 4\0 junk\n5 6\n", 18);
    std::unique_ptr<spline> sp = spline_parse(keys.data(), keys.size(), "t.spl");
    ASSERT_EQ(sp->key_count, 3);
    EXPECT_EQ(sp->keys[1].values[1], 4);
    EXPECT_EQ(sp->keys[2].values[0], 5);

    // A bad line after the NUL is seen and reported with its line.
    const std::string bad("1 2\n3 4\0\n1 2 3\n", 15);
    captured out = capture([&] { spline_parse(bad.data(), bad.size(), "t.spl"); });
    EXPECT_EQ(error_lines(out.err), (std::vector<std::string>{"Spline: incorrect channel in 't.spl'"}));
    EXPECT_TRUE(contains(out.err, "In 't.spl', line 3:\n")) << out.err;
}

TEST_F(spline_test, binding_loads_files_and_a_missing_one_stops_there)
{
    char buf[4096];
    std::string old = getcwd(buf, sizeof buf) ? buf : ".";
    ASSERT_EQ(chdir(temp_dir().c_str()), 0);
    write_file("a.spl", "0 0\n10 20\n");
    // The script asks for paths/b.spl: the directory part of the name leads to the archive
    // paths.dat.
    ASSERT_TRUE(zip_write("paths.dat", {{"b.spl", "5\n6\n7\n", true}}));

    captured out = capture([] {
        script_parse("[image]\nid cam\nstart 0\nend 4\nspline a.spl\nspline paths/b.spl 2\n"
                     "spline missing.spl\nspline a.spl\n",
                     "t.kvx");
        section *s = demo_state.section_list;
        splines_bind(s);
        demo_state.current_section = s;
        float v[2];
        spline_eval(2, 0, v);
    });
    section *s = demo_state.section_list;
    ASSERT_NE(s->splines[0], nullptr);
    ASSERT_NE(s->splines[1], nullptr);
    EXPECT_EQ(s->splines[2], nullptr);
    // This file exists and was loaded for the first spline, but binding had already stopped at the
    // missing one.
    EXPECT_EQ(s->splines[3], nullptr);
    EXPECT_EQ(error_lines(out.err),
              (std::vector<std::string>{"Error loading 'missing.spl'", "Spline not found for section cam"}));

    demo_state.current_section = s;
    float v[2];
    spline_eval(0, 1, v);
    // a.spl takes the section's duration of 4, so time 1 is a quarter of the way from 0 to 20.
    EXPECT_FLOAT_EQ(v[1], 5);
    spline_eval(1, 2, v);
    EXPECT_FLOAT_EQ(v[0], 7);
    // b.spl has its own duration of 2, which puts the middle one of its three keys at 1.
    EXPECT_FLOAT_EQ(s->splines[1]->keys[1].time, 1);
    ASSERT_EQ(chdir(old.c_str()), 0);
}

} // namespace
