// The script parser and walk: lines in, sections, configuration and messages out.
#include "core/files.h"
#include "core/script.h"
#include "kernel_fixture.h"
#include "process.h"
#include "zip_writer.h"

#include <GL/gl.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs script texts through the parser and the directory walk and checks the sections, settings
// and messages that come out. Both write to the shared demo_state: configuration lines set its
// fields and headers add sections to its list, which the tests read back in script order. Messages
// are taken from the captured error output. Debug mode has to be on for the tables of bad lines,
// because an error then returns and parsing goes on with the next line. The number and line
// helpers are also called directly.
struct parse_case {
    const char *what;
    std::string text;
    std::vector<std::string> errors;                 // messages, in order
    // Receives the sections in script order, oldest first, so s[0] is the first header that was
    // accepted.
    std::function<void(const std::vector<section *> &)> check;
};

std::string repeat_lines(const std::string &line, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += line + "\n";
    return s;
}

// Builds a message as the parser words it, with the file name the tests pass in. Lines count from
// 1.
std::string err(const char *msg, int line)
{
    return std::string(msg) + " (file 't.kvx', line " + std::to_string(line) + ")";
}

class script_parse_test : public kernel_test {};

TEST_F(script_parse_test, table_of_scripts)
{
    const std::vector<parse_case> cases = {
        {"CRLF endings count every line twice",
         "demo_end 5\r\n[image]\r\nstart 0\r\nend 2\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nSpeed 3\r\n",
         {err("unknown section variable was found", 23)},
         [](auto &s) { ASSERT_EQ(s.size(), 1u); EXPECT_EQ(s[0]->end, 2.0f); }},
        {"end before start measures from zero", "[image]\nend 3\nstart 1\n", {},
         [](auto &s) { EXPECT_EQ(s[0]->duration, 3.0f); EXPECT_EQ(s[0]->start, 1.0f); }},
        {"end not after start", "[image]\nstart 5\nend 3\n", {err("Invalid duration", 3)},
         [](auto &s) { EXPECT_EQ(s[0]->end, 3.0f); EXPECT_EQ(s[0]->duration, -2.0f); }},
        {"spaces inside the brackets cut the name", "[ image ]\nstart 1\nfX 1\n",
         {err("Unknown section type", 1)}, [](auto &s) { EXPECT_TRUE(s.empty()); }},
        {"empty and bare headers", "[]\n[\n", {err("Unknown section type", 1), err("Unknown section type", 2)},
         [](auto &s) { EXPECT_TRUE(s.empty()); }},
        {"type and variable names ignore case", "[IMAGE]\nSTART 1\nEnd 4\nLAYER 0x10\n[Background]\nlayer 010\n", {},
         [](auto &s) {
             ASSERT_EQ(s.size(), 2u);
             EXPECT_EQ(s[0]->type, section_type_find("image"));
             EXPECT_EQ(s[0]->start, 1.0f);
             EXPECT_EQ(s[0]->duration, 3.0f);
             // Layers take the number prefixes of C: 0x10 is 16 and 010 is octal, thus 8.
             EXPECT_EQ(s[0]->layer, 16);
             EXPECT_EQ(s[1]->type, section_type_find("background"));
             EXPECT_EQ(s[1]->layer, 8);
         }},
        {"first letter classifies unnamed variables",
         "[image]\nfSpeed 2.5\nsTexture data/a.jpg\ncPath data/p.spl 10\nspeed 3\nSpeed 3\nmThing 1\nmodify 1\nxyz 1\n",
         {err("unknown section variable was found", 6), err("unknown section variable was found", 7),
          err("unknown section variable was found", 8), err("unknown section variable was found", 9)},
         [](auto &s) {
             EXPECT_EQ(s[0]->param_count, 1);
             EXPECT_EQ(s[0]->params[0], 2.5f);
             ASSERT_EQ(s[0]->string_count, 2);
             EXPECT_EQ(s[0]->strings[0], "data/a.jpg");
             EXPECT_EQ(s[0]->strings[1], "3");
             ASSERT_EQ(s[0]->spline_count, 1);
             EXPECT_EQ(s[0]->spline_files[0], "data/p.spl");
             EXPECT_EQ(s[0]->spline_durations[0], 10.0f);
         }},
        {"configuration lines before the first header only", "fps 1\ndemo_name  My demo \t\n[image]\nfps 7\n", {},
         [](auto &s) {
             EXPECT_EQ(demo_state.fps, 1);
             // Blanks in front of the value are dropped, those behind it are kept.
             EXPECT_EQ(demo_state.demo_name, "My demo \t");
             EXPECT_EQ(s[0]->param_count, 1);
             // Behind a header fps is no longer a setting; its first letter makes it a section
             // parameter, and demo_state.fps stays 1.
             EXPECT_EQ(s[0]->params[0], 7.0f);
         }},
        {"unknown configuration variable, then going on", "bogus 1\nfps 1\n", {err("Unknown variable", 1)},
         [](auto &) { EXPECT_EQ(demo_state.fps, 1); }},
        {"start that cannot be read or is negative", "[image]\nstart x\nstart -1\n",
         {err("Invalid start", 2), err("Invalid start", 3)}, [](auto &s) { EXPECT_EQ(s[0]->start, -1.0f); }},
        {"end and layer that cannot be read", "[image]\nend\nlayer z\n", {err("Invalid end", 2), err("Invalid layer", 3)},
         [](auto &s) { EXPECT_EQ(s[0]->end, 0.0f); }},
        {"alpha with one, two and missing values",
         "[image]\nalpha GREATER 0.2\n[image]\nalpha less 0.1 0.9\n[image]\nalpha GREATER\n[image]\nalpha BIGGER 1\n",
         {err("Invalid alpha", 6), err("Invalid alpha function", 8)},
         [](auto &s) {
             // A single value fills both ends of the range, here 0.2 to 0.2. A missing value
             // leaves alpha at 0, but an unknown function name still sets it to 1 and stores -1,
             // the result of a failed name lookup.
             EXPECT_EQ(s[0]->alpha, 1);
             EXPECT_EQ(s[0]->alpha_func, GL_GREATER);
             EXPECT_EQ(s[0]->alpha_from, 0.2f);
             EXPECT_EQ(s[0]->alpha_to, 0.2f);
             EXPECT_EQ(s[1]->alpha_func, GL_LESS);
             EXPECT_EQ(s[1]->alpha_to, 0.9f);
             EXPECT_EQ(s[2]->alpha, 0);
             EXPECT_EQ(s[3]->alpha, 1);
             EXPECT_EQ(s[3]->alpha_func, -1);
         }},
        {"blend factors", "[image]\nblend src_alpha ONE\n[image]\nblend ONE\n[image]\nblend ONE TWO\n",
         {err("Invalid blend", 4), err("Invalid blend factor", 6)},
         [](auto &s) {
             // Blend follows the same pattern as alpha: a missing factor leaves it at 0, an
             // unknown one sets it to 1 with -1 as that factor.
             EXPECT_EQ(s[0]->blend, 1);
             EXPECT_EQ(s[0]->blend_src, GL_SRC_ALPHA);
             EXPECT_EQ(s[0]->blend_dst, GL_ONE);
             EXPECT_EQ(s[1]->blend, 0);
             EXPECT_EQ(s[2]->blend, 1);
             EXPECT_EQ(s[2]->blend_dst, -1);
         }},
        {"spline durations: given, the section's, zero before end",
         "[image]\nspline early.spl\nstart 1\nend 5\nspline a.spl\ncB b.spl 2.5\n", {},
         [](auto &s) {
             // The duration is fixed when the spline line is read. The first comes before start
             // and end and gets 0, the second gets 5 - 1 = 4, and the third keeps the 2.5 on its
             // own line.
             ASSERT_EQ(s[0]->spline_count, 3);
             EXPECT_EQ(s[0]->spline_durations[0], 0.0f);
             EXPECT_EQ(s[0]->spline_durations[1], 4.0f);
             EXPECT_EQ(s[0]->spline_durations[2], 2.5f);
         }},
        {"spline without a file", "[image]\nspline\n", {err("Invalid spline", 2)},
         [](auto &s) { EXPECT_EQ(s[0]->spline_count, 0); }},
        {"id takes the first word; enabled reads an int", "[image]\nid  intro rest\nenabled 0\n", {},
         [](auto &s) { EXPECT_STREQ(s[0]->id, "intro"); EXPECT_EQ(s[0]->enabled, 0); }},
        {"33 strings", "[image]\n" + repeat_lines("sText abc", 33), {err("Too many strings", 34)},
         [](auto &s) { EXPECT_EQ(s[0]->string_count, 32); }},
        {"33 splines", "[image]\n" + repeat_lines("spline a.spl 1", 33), {err("Too many splines", 34)},
         [](auto &s) { EXPECT_EQ(s[0]->spline_count, 32); }},
        {"params past 32 are reported and dropped",
         "[image]\nparam 1\nfA 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31\n"
         "fB 32 33\nfC 1\n",
         {"Script parser: too many floats in vector '32 33'", err("Too many params", 5)},
         [](auto &s) {
             // param gives 1 value and fA 30 more, so 31 of the 32 places are taken. fB fits 32
             // into the last one and its 33 is reported; fC then finds no place at all, which is a
             // different message.
             EXPECT_EQ(s[0]->param_count, 32);
             EXPECT_EQ(s[0]->params[0], 1.0f);
             EXPECT_EQ(s[0]->params[30], 31.0f);
             EXPECT_EQ(s[0]->params[31], 32.0f);
         }},
        {"a line over 255 characters is refused, the next one read",
         "[image]\nsLong " + std::string(260, 'x') + "\nsShort ok\n", {err("Line too long", 2)},
         [](auto &s) { ASSERT_EQ(s[0]->string_count, 1); EXPECT_EQ(s[0]->strings[0], "ok"); }},
        {"a line of exactly 255 characters is read", "[image]\nsLong " + std::string(249, 'y') + "\n", {},
         [](auto &s) { ASSERT_EQ(s[0]->string_count, 1); EXPECT_EQ(s[0]->strings[0].size(), 249u); }},
        {"comments only at the very first character", "; comment\n ;not a comment\n", {err("Unknown variable", 2)},
         [](auto &s) { EXPECT_TRUE(s.empty()); }},
        {"sections are listed newest first", "[image]\nid one\n[image]\nid two\n", {},
         [](auto &s) {
             // A new section goes to the head of the list, and prev leads from an older section to
             // the next newer one.
             EXPECT_STREQ(s[0]->id, "one");
             EXPECT_EQ(demo_state.section_list, s[1]);
             EXPECT_EQ(s[0]->prev, s[1]);
         }},
    };

    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own fixture state; otherwise the sections of earlier rows would still
        // be listed and s[0] would belong to another script.
        SetUp();
        captured out = capture([&] { script_parse(c.text.c_str(), "t.kvx"); });
        EXPECT_EQ(error_lines(out.err), c.errors);
        // Must come before TearDown, while the parsed sections are still there to read.
        c.check(sections_in_order());
        TearDown();
    }
}

// Collects the text of each warning, from behind "message '" up to a quote that ends its line.
// Looking for the quote together with the newline keeps quotes inside the text, as in 'start nan'.
std::vector<std::string> warning_lines(const std::string &err)
{
    std::vector<std::string> out;
    for (size_t at = 0; (at = err.find("message '", at)) != std::string::npos;) {
        // Steps over the nine characters of the marker, so the next search does not find the same
        // one again.
        at += 9;
        out.push_back(err.substr(at, err.find("'\n", at) - at));
    }
    return out;
}

TEST_F(script_parse_test, messages_say_where_their_line_stands)
{
    // A vector past what a section holds: the place line names the line.
    captured out = capture([] { script_parse(("[image]\n" + repeat_lines("param 1 2 3", 12)).c_str(), "t.kvx"); });
    EXPECT_TRUE(contains(out.err, "In 't.kvx', line 12:\nError: Script parser: too many floats in vector '1 2 3'"))
        << out.err;
    // Ends the state set up for the whole test, as each row below sets up and tears down its own.
    TearDown();

    // Times that are no number or endless: taken as read, said once with
    // the file and line, or without a file with the section and its line.
    struct row {
        const char *text, *source;
        std::vector<std::string> warnings;
        float start, end;
    } rows[] = {
        {"[image]\nstart nan\nend 4\n", "t.kvx",
         {"'start nan' is not a finite time: the section never plays (file 't.kvx', line 2)"}, NAN, 4},
        {"[image]\nstart 1\nend inf\n", "t.kvx",
         {"'end inf' is not a finite time: the section never ends (file 't.kvx', line 3)"}, 1, INFINITY},
        {"[image]\nstart 1\nend nan\nid late\n", "",
         {"'end nan' is not a finite time: the section never ends (section 'late', line 3 of its text)"}, 1, NAN},
        {"[image]\nstart 1\nend 2\n", "t.kvx", {}, 1, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        SetUp();
        captured o = capture([&] { script_parse(r.text, r.source); });
        EXPECT_TRUE(error_lines(o.err).empty()) << o.err;
        EXPECT_EQ(warning_lines(o.err), r.warnings);
        const section *s = sections_in_order().at(0);
        // NaN is unequal even to itself, so both sides are first compared by isnan, and the values
        // only where a number is expected. Infinity compares normally.
        EXPECT_EQ(std::isnan(s->start), std::isnan(r.start));
        EXPECT_EQ(std::isnan(s->end), std::isnan(r.end));
        if (!std::isnan(r.end)) {
            EXPECT_EQ(s->end, r.end);
        }
        TearDown();
    }
}

TEST_F(script_parse_test, traces_name_the_values_read)
{
    captured out = capture([] { script_parse("[image]\nstart 1\nfColor 1 0.5 0\nsName x y \n", "t.kvx"); });
    EXPECT_NE(out.out.find("Trace: *************** image ***************\n"), std::string::npos);
    EXPECT_NE(out.out.find("Trace: section start: 1.000000\n"), std::string::npos);
    EXPECT_NE(out.out.find("Trace: section parameter: fColor = 0.000000 (3 found)\n"), std::string::npos);
    EXPECT_NE(out.out.find("Trace: found string \"x y \"\n"), std::string::npos);
}

TEST_F(script_parse_test, every_text_starts_in_configuration_mode)
{
    capture([] {
        script_parse("[image]\n", "a.kvx");
        script_parse("fps 1\n", "b.kvx");
    });
    // The first text ends inside a section. Had that carried over, fps 1 would have become a
    // parameter of the image section.
    EXPECT_EQ(demo_state.fps, 1);
    EXPECT_EQ(sections_in_order()[0]->param_count, 0);
}

TEST_F(script_parse_test, debug_set_by_a_script_makes_later_errors_return)
{
    // Debug starts off, so the bad second line would end the process if the first had not already
    // taken effect.
    demo_state.debug = 0;
    captured out = capture([] { script_parse("debug 1\nbad line\nfps 1\n", "t.kvx"); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{err("Unknown variable", 2)});
    EXPECT_EQ(demo_state.fps, 1);
}

TEST_F(script_parse_test, a_nul_byte_is_reported_with_its_line)
{
    // The explicit length carries the text past the zero byte. Its 23 bytes stop at the last
    // digit, so fps 3 has no newline behind it and is read all the same.
    const std::string text("fps 1\nfps 2\0 junk\nfps 3\n", 23);
    captured out = capture([&] { script_parse_bytes(text.data(), text.size(), "t.kvx"); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{err("NUL byte in line", 2)});
    EXPECT_EQ(demo_state.fps, 3);
}

TEST_F(script_parse_test, configuration_values_out_of_range_are_refused)
{
    // A refused value must leave the field as it was. The value 99999999999 is beyond a 32-bit int
    // and has to be refused with the limits, not wrapped into something that might pass; nan and
    // inf get the same message as a number out of range.
    struct row {
        const char *line;
        const char *error;   // empty: taken
        // Tells whether the field holds what the row expects: the default after a refusal, the new
        // value after a line that was taken.
        std::function<bool()> unchanged;
    } rows[] = {
        {"gl_rttWidth -1024", "Invalid value for 'gl_rttWidth' (allowed 1 to 8192)",
         [] { return demo_state.gl_rttWidth == 1024; }},
        {"gl_rttHeight 1000000", "Invalid value for 'gl_rttHeight' (allowed 1 to 8192)",
         [] { return demo_state.gl_rttHeight == 512; }},
        {"demo_end nan", "Invalid value for 'demo_end' (allowed 0 to 1e+06)", [] { return demo_state.demo_end == 20; }},
        {"demo_end inf", "Invalid value for 'demo_end' (allowed 0 to 1e+06)", [] { return demo_state.demo_end == 20; }},
        {"record_fps -25", "Invalid value for 'record_fps' (allowed 1 to 1000)",
         [] { return demo_state.record_fps == 25; }},
        {"gl_width 99999999999", "Invalid value for 'gl_width' (allowed 1 to 16384)",
         [] { return demo_state.gl_width == 640; }},
        {"fps 99999999999", "Invalid value for 'fps' (allowed -2.14748e+09 to 2.14748e+09)",
         [] { return demo_state.fps == 0; }},
        {"texture_detail 9", "Invalid value for 'texture_detail' (allowed 0 to 5)",
         [] { return demo_state.texture_detail == 5; }},
        {"gl_gamma 0", "Invalid value for 'gl_gamma' (allowed 0.1 to 10)", [] { return demo_state.gl_gamma == 1; }},
        {"gl_rttWidth 2048", "", [] { return demo_state.gl_rttWidth == 2048; }},
        {"demo_end 0", "", [] { return demo_state.demo_end == 0; }},
        {"record_fps 60", "", [] { return demo_state.record_fps == 60; }},
        {"gl_width x", "", [] { return demo_state.gl_width == 640; }},   // unreadable: kept, as always
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        // The taken rows change fields, so defaults are put back before each one. Debug must be
        // on, or the first refusal would end the process.
        vars_default();
        gl_vars_default();
        demo_state.texture_detail = 5;
        demo_state.debug = 1;
        captured out = capture([&] { script_parse((std::string(r.line) + "\n").c_str(), "t.kvx"); });
        std::vector<std::string> want;
        if (*r.error)
            want.push_back(err(r.error, 1));
        EXPECT_EQ(error_lines(out.err), want);
        EXPECT_TRUE(r.unchanged());
    }
    demo_state.texture_detail = 5;
}

TEST(script_helpers, vector_read_table)
{
    // Blanks, commas and an opening brace are passed over, and reading stops at the first
    // character that fits neither a number nor a gap. Exponents are not understood, so "1e5 7"
    // gives just 1, and a sign directly behind a digit ends the list, as in "1-2".
    struct row {
        const char *text;
        int count;
        std::vector<float> values;
    } rows[] = {
        {"{1, 0.5, 0}", 3, {1, 0.5f, 0}},
        {"1 0.5 0", 3, {1, 0.5f, 0}},
        {"1,0.5,0", 3, {1, 0.5f, 0}},
        {"1e5 7", 1, {1}},
        {"1-2", 1, {1}},
        {"- 3", 2, {-9, 3}},   // a lone "-" counts but stores nothing
        {"-.5}2", 1, {-0.5f}},
        {"1+2", 1, {1}},
        {"abc", 0, {}},
        {"", 0, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        // No input holds -9, so a slot that still has it was never written, as the first one for
        // "- 3".
        float v[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
        EXPECT_EQ(vector_read(r.text, v, 8), r.count);
        for (size_t i = 0; i < r.values.size(); i++)
            EXPECT_EQ(v[i], r.values[i]);
    }
}

TEST(script_helpers, line_split_and_tables)
{
    char name[8], value[16];
    line_split(" \tfColor \t 1 2 3 ", name, sizeof name, value, sizeof value);
    EXPECT_STREQ(name, "fColor");
    EXPECT_STREQ(value, "1 2 3 ");
    line_split("averyveryverylongname x", name, sizeof name, value, sizeof value);
    // Eight bytes hold seven characters and the terminating zero; the rest of the name is dropped.
    EXPECT_STREQ(name, "averyve");
    EXPECT_EQ(name_table_find("one_minus_src_alpha", blend_factors, BLEND_FACTOR_COUNT), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(name_table_find("always", alpha_functions, ALPHA_FUNCTION_COUNT), GL_ALWAYS);
    // Case is ignored but the whole name is needed, so the beginning of a factor is not found.
    EXPECT_EQ(name_table_find("SRC", blend_factors, BLEND_FACTOR_COUNT), -1);
}

// Runs each test inside a fresh temporary directory, so that walking "." meets only the files the
// test wrote and the paths in messages are known. The working directory belongs to the whole
// process, so TearDown has to go back for the tests that follow.
class script_walk_test : public kernel_test {
protected:
    std::string old_cwd;
    std::string dir;
    void SetUp() override
    {
        kernel_test::SetUp();
        char buf[4096];
        // If the directory cannot be read, "." lets the later chdir succeed without moving.
        old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
        dir = temp_dir();
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        kernel_test::TearDown();
    }
};

TEST_F(script_walk_test, finds_scripts_in_name_order_depth_first)
{
    mkdir("sub", 0755);
    mkdir("tessera.APP", 0755);
    // Written before a.kvx on purpose of the check: the order of the result must come from the
    // names and not from creation.
    write_file("b.kvx", "gl_width 800\n[image]\nid b\n");
    write_file("a.kvx", "gl_width 640\n[image]\nid a\n");
    write_file("notes.kvx.bak", "[image]\nid bak\n");
    write_file("INTRO.KVX", "[image]\nid upper\n");
    write_file("sub/c.kvx", "[image]\nid c\n");
    write_file("tessera.APP/x.kvx", "[image]\nid app\n");
    captured out = capture([] { script_walk("."); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{});
    std::vector<std::string> ids;
    for (section *s : sections_in_order())
        ids.push_back(s->id);
    // A name counts if it contains .kvx in lower case, so notes.kvx.bak is read and INTRO.KVX is
    // not. The directory tessera.APP is not entered.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "bak", "c"}));
    // Settings are shared by all scripts and the last one read wins: b.kvx comes after a.kvx, so
    // 800 replaces 640.
    EXPECT_EQ(demo_state.gl_width, 800);
}

TEST_F(script_walk_test, a_script_inside_an_archive_is_listed_but_cannot_be_read)
{
    ASSERT_TRUE(zip_write("pack.dat", {{"inner.kvx", "[image]\n"}}));
    captured out = capture([] { script_walk("."); });
    // The walk goes into the archive as if it were a directory, but loading by that path fails;
    // the error is reported and no section is made.
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{"loadFile: File error: './pack.dat/inner.kvx'"});
    EXPECT_TRUE(sections_in_order().empty());
}

TEST_F(script_walk_test, reads_regular_files_only_and_each_directory_once)
{
    // A pipe named like a script would block the read for ever; links back
    // up the tree would make the walk exponential (or endless).
    ASSERT_EQ(mkfifo("pipe.kvx", 0644), 0);
    mkdir("sub", 0755);
    write_file("sub/a.kvx", "[image]\nid a\n");
    // Here sub/up leads back to the parent, sub/here to sub itself, and again is a second name for
    // sub. A directory entered twice would show up as a repeated id.
    ASSERT_EQ(symlink("..", "sub/up"), 0);
    ASSERT_EQ(symlink(".", "sub/here"), 0);
    ASSERT_EQ(symlink("sub", "again"), 0);
    captured out = capture([] { script_walk("."); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{});
    std::vector<std::string> ids;
    for (section *s : sections_in_order())
        ids.push_back(s->id);
    EXPECT_EQ(ids, std::vector<std::string>{"a"});
}

TEST_F(script_walk_test, over_long_paths_are_refused)
{
    // The name has 254 characters, which common file systems accept, but "./deep/" brings the path
    // to 261 and the walk refuses it.
    std::string name = std::string(250, 'n') + ".kvx";
    mkdir("deep", 0755);
    write_file("deep/" + name, "[image]\n");
    captured out = capture([] { script_walk("."); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{"Script parser: path too long './deep/" + name + "'"});
    EXPECT_TRUE(sections_in_order().empty());
}

} // namespace
