// The .kvx round-trip writer: each kind of edit on scripts with comments,
// CRLF endings, a configuration preamble, several sections and odd spacing
// changes only its own lines, and its inverse gives the bytes back.
#include "editor/kvx_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// CRLF, a preamble with a comment, a comment before each section, a tab and
// double spaces between names and values, a value-less variable.
const std::string crlf = "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n[background]\r\nid sky\r\nstart 0\r\n"
                         "end 30\r\n\r\n; the title\r\n[image]\r\nid  logo\r\nstart\t2\r\n; fades in\r\nend 8   \r\n"
                         "sTexture data/logo.tga\r\nenabled\r\n";
// LF, indented variables, no ending on the last line.
const std::string lf = "[camera]\nid cam\n  start   4  \nend 10\ncPath data/cam.spl\n\n[sound]\nid music\nstart 0\nend 30";

// The lines (with their endings) that differ between two texts, counted
// from both ends: how much of the file an edit touched.
int lines_touched(const std::string &before, const std::string &after)
{
    // Both texts go through the parser under test, so the count relies on the byte round trip that
    // the first test checks.
    const kvx_file a = kvx_parse(before), b = kvx_parse(after);
    size_t head = 0;
    // Endings count as part of a line. Adding "layer 3" after the unended "end 30" therefore
    // touches two lines: the new one, and "end 30", which gains a line feed.
    auto same = [](const kvx_line &x, const kvx_line &y) { return x.text == y.text && x.end == y.end; };
    while (head < a.lines.size() && head < b.lines.size() && same(a.lines[head], b.lines[head]))
        head++;
    size_t tail = 0;
    // The tail stops where the head ended, so no line is matched twice when neighbouring lines are
    // alike, as with blank lines or a copied section.
    while (tail < a.lines.size() - head && tail < b.lines.size() - head &&
           same(a.lines[a.lines.size() - 1 - tail], b.lines[b.lines.size() - 1 - tail]))
        tail++;
    // The longer file is the measure, so inserted and deleted lines both count. Everything between
    // the first and last difference counts too: changing start and end around "; fades in" gives
    // 3, not 2.
    return (int)std::max(a.lines.size(), b.lines.size()) - (int)(head + tail);
}

TEST(kvx_file, bytes_sections_and_values_read_back)
{
    // Besides the two samples, a text of blank lines only and one with bare carriage returns must
    // survive, whatever lines the parser makes of them.
    for (const std::string &text : {crlf, lf, std::string("\r\n\r\n"), std::string("[a]\r[b]\rid x\r")}) {
        EXPECT_EQ(kvx_bytes(kvx_parse(text)), text);
    }
    const kvx_file f = kvx_parse(crlf);
    const std::vector<kvx_span> spans = kvx_sections(f);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].header, 4);
    EXPECT_EQ(spans[0].end, 8);   // the blank line and the next comment are not its own
    EXPECT_EQ(spans[1].header, 10);
    // A comment between two variables belongs to the section, unlike one that stands before the
    // next header, so this span runs on to the end of the file.
    EXPECT_EQ(spans[1].end, 17);
    // The section's text comes out with plain line feeds although the file has CRLF, while the
    // tab, the double space and the trailing spaces stay as they are.
    EXPECT_EQ(kvx_section_text(f, 1), "[image]\nid  logo\nstart\t2\n; fades in\nend 8   \nsTexture data/logo.tga\nenabled\n");
    // Names match in any case, and the value comes back without the spaces around it: "id  logo"
    // gives "logo" and "end 8   " gives "8".
    EXPECT_EQ(kvx_get(f, 1, "ID"), "logo");
    EXPECT_EQ(kvx_get(f, 1, "end"), "8");
    EXPECT_EQ(kvx_get(f, 1, "layer"), "");
    // A section number past the last one reads as empty, just like a variable the section lacks.
    EXPECT_EQ(kvx_get(f, 7, "id"), "");
}

TEST(kvx_file, every_edit_changes_only_its_lines_and_its_inverse_gives_the_bytes_back)
{
    struct row {
        const char *what;
        // A reference is enough here, because both samples are constants that outlive the table.
        const std::string &original;
        // The edit changes the file it is given in place and returns the patch from which the loop
        // below builds the inverse.
        std::function<kvx_patch(kvx_file &)> edit;
        std::string expected;
        int touched;   // lines of the file that differ afterwards
    } rows[] = {
        {"a value after a tab", crlf, [](kvx_file &f) { return kvx_set(f, 1, "start", "2.5"); },
         "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\n\r\n; the title\r\n"
         "[image]\r\nid  logo\r\nstart\t2.5\r\n; fades in\r\nend 8   \r\nsTexture data/logo.tga\r\nenabled\r\n",
         1},
        {"a value before trailing spaces, name in other case", crlf, [](kvx_file &f) { return kvx_set(f, 1, "END", "9"); },
         "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\n\r\n; the title\r\n"
         "[image]\r\nid  logo\r\nstart\t2\r\n; fades in\r\nend 9   \r\nsTexture data/logo.tga\r\nenabled\r\n",
         1},
        {"a variable without a value", crlf, [](kvx_file &f) { return kvx_set(f, 1, "enabled", "0"); },
         "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\n\r\n; the title\r\n"
         "[image]\r\nid  logo\r\nstart\t2\r\n; fades in\r\nend 8   \r\nsTexture data/logo.tga\r\nenabled 0\r\n",
         1},
        {"a variable the section lacks, with the file's CRLF", crlf, [](kvx_file &f) { return kvx_set(f, 0, "layer", "7"); },
         "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\nlayer 7\r\n\r\n; the title\r\n"
         "[image]\r\nid  logo\r\nstart\t2\r\n; fades in\r\nend 8   \r\nsTexture data/logo.tga\r\nenabled\r\n",
         1},
        {"an indented value", lf, [](kvx_file &f) { return kvx_set(f, 0, "start", "5"); },
         "[camera]\nid cam\n  start   5  \nend 10\ncPath data/cam.spl\n\n[sound]\nid music\nstart 0\nend 30", 1},
        {"a variable added after the file's last line", lf, [](kvx_file &f) { return kvx_set(f, 1, "layer", "3"); },
         "[camera]\nid cam\n  start   4  \nend 10\ncPath data/cam.spl\n\n[sound]\nid music\nstart 0\nend 30\nlayer 3", 2},
        {"a section's text replaced: only changed lines", crlf,
         [](kvx_file &f) {
             // The new text has line feeds only, yet the expected bytes keep the file's CRLF. The
             // row after this one goes the other way: CRLF text put into an LF file takes LF, and
             // the file still ends without a line ending.
             return kvx_replace(f, 1, "[image]\nid  logo\nstart\t3\n; fades in\nend 9   \nsTexture data/logo.tga\nenabled\n");
         },
         "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\n\r\n; the title\r\n"
         "[image]\r\nid  logo\r\nstart\t3\r\n; fades in\r\nend 9   \r\nsTexture data/logo.tga\r\nenabled\r\n",
         3},
        {"the last section's text replaced at the file's end", lf,
         [](kvx_file &f) { return kvx_replace(f, 1, "[sound]\r\nid music\r\nstart 1\r\nend 31\r\n"); },
         "[camera]\nid cam\n  start   4  \nend 10\ncPath data/cam.spl\n\n[sound]\nid music\nstart 1\nend 31", 2},
        {"a section deleted, the comments around it kept", crlf, [](kvx_file &f) { return kvx_delete(f, 0); },
         "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n\r\n; the title\r\n"
         "[image]\r\nid  logo\r\nstart\t2\r\n; fades in\r\nend 8   \r\nsTexture data/logo.tga\r\nenabled\r\n",
         4},
        {"a section added at the end", lf, [](kvx_file &f) { return kvx_insert(f, "[image]\nid new\nstart 0\nend 1\n"); },
         "[camera]\nid cam\n  start   4  \nend 10\ncPath data/cam.spl\n\n[sound]\nid music\nstart 0\nend 30\n\n"
         "[image]\nid new\nstart 0\nend 1\n",
         6},
        {"a copy right after its original", crlf,
         [](kvx_file &f) { return kvx_insert(f, "[background]\nid sky2\nstart 0\nend 30\n", 0); },
         "; the sample\r\ndemo_end 30\r\n\r\n; the sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\n"
         "\r\n[background]\r\nid sky2\r\nstart 0\r\nend 30\r\n\r\n; the title\r\n"
         "[image]\r\nid  logo\r\nstart\t2\r\n; fades in\r\nend 8   \r\nsTexture data/logo.tga\r\nenabled\r\n",
         5},
        {"a section that does not exist", lf, [](kvx_file &f) { return kvx_set(f, 5, "start", "1"); }, lf, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Parsed afresh for each row, so no edit sees the result of another.
        kvx_file f = kvx_parse(r.original);
        const kvx_patch patch = r.edit(f);
        EXPECT_EQ(kvx_bytes(f), r.expected);
        // Checks the hand-written expected bytes against a count: if a row's expected text altered
        // further lines by mistake, its number would no longer fit.
        EXPECT_EQ(lines_touched(r.original, kvx_bytes(f)), r.touched);
        // The inverse goes onto the edited file, not onto a new parse. For the section that does
        // not exist, it must leave the bytes as they were.
        kvx_apply(f, kvx_inverse(patch));
        EXPECT_EQ(kvx_bytes(f), r.original);
    }
}

TEST(kvx_file, a_chain_of_edits_undone_in_reverse_gives_the_original_bytes)
{
    kvx_file f = kvx_parse(crlf);
    // A braced list is evaluated from left to right, so each edit works on the result of the one
    // before and its section numbers mean the file at that moment. After the delete, section 0 is
    // the logo and section 1 the inserted "b", whose end the last edit turns from 2 into 3.
    std::vector<kvx_patch> done = {
        kvx_set(f, 0, "start", "1"),          kvx_set(f, 1, "layer", "20"),
        kvx_insert(f, "[image]\nid b\nstart 0\nend 2\n"), kvx_delete(f, 0),
        kvx_replace(f, 0, "[image]\nid  logo\nstart\t4\nend 8\n"), kvx_set(f, 1, "end", "3"),
    };
    // Without this, edits that did nothing would pass the final comparison too.
    EXPECT_NE(kvx_bytes(f), crlf);
    EXPECT_EQ(kvx_get(f, 1, "end"), "3");
    // Last edit first, so that each inverse meets the file exactly as its own edit left it; the
    // insertion and the deletion have moved lines in between.
    for (auto p = done.rbegin(); p != done.rend(); ++p)
        kvx_apply(f, kvx_inverse(*p));
    EXPECT_EQ(kvx_bytes(f), crlf);
}

} // namespace
