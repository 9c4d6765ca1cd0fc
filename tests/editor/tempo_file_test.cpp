// The tempo file: what it reads, what it refuses (file and line named), and
// its rewriting, which keeps every line whose meaning stays.
#include "formats/tempo_file.h"

#include <gtest/gtest.h>

namespace {

// Works on strings alone, with no file on disk. tempo_parse turns text into a tempo_doc or names
// the bad line, and tempo_rewrite merges a document back into the old text, line by line. The two
// are checked against each other: an unchanged document must give the same bytes, and a rewritten
// text must parse again. tempo_check applies the limits to a document that was built in code and
// never came from a text.
TEST(tempo_file, reads_the_tempo_its_changes_and_markers)
{
    const std::string text = "# a comment\r\nbpm 126\r\n; another\r\nfirst_beat 0.476\r\n\r\nchange 17 140\r\n"
                             "change 33 140 3\r\nchange 40 90\r\nmarker 30.5 the drop\r\nmarker 2 intro";
    tempo_doc doc;
    std::string why;
    ASSERT_TRUE(tempo_parse(text, "tempo.txt", &doc, &why)) << why;
    EXPECT_TRUE(doc.has_tempo);
    EXPECT_EQ(doc.bpm, 126);
    EXPECT_EQ(doc.first_beat, 0.476);
    EXPECT_EQ(doc.beats_per_bar, 4);
    ASSERT_EQ(doc.changes.size(), 3u);
    // The change at bar 17 gives no beats and takes the default 4; the one at bar 33 sets 3, which
    // bar 40 then inherits.
    EXPECT_EQ(doc.changes[0].beats_per_bar, 4);
    EXPECT_EQ(doc.changes[1].beats_per_bar, 3);
    EXPECT_EQ(doc.changes[2].beats_per_bar, 3);   // a change keeps the bar before's beats
    ASSERT_EQ(doc.markers.size(), 2u);
    // A marker's name runs to the end of its line, spaces included.
    EXPECT_EQ(doc.markers[0].name, "the drop");
    const std::vector<tempo_marker> by_time = tempo_markers_by_time(doc);
    // The document keeps the order of the file, with 30.5 before 2; only the returned list is
    // sorted.
    EXPECT_EQ(by_time[0].name, "intro");
    // Markers alone: no tempo.
    ASSERT_TRUE(tempo_parse("marker 1 a\n", "tempo.txt", &doc, &why));
    // doc still held the tempo of the parse above, so parsing has to reset it and not just add to
    // it.
    EXPECT_FALSE(doc.has_tempo);
    ASSERT_TRUE(tempo_parse("", "tempo.txt", &doc, &why));
    EXPECT_FALSE(doc.has_tempo);
    EXPECT_TRUE(doc.markers.empty());
}

TEST(tempo_file, a_bad_line_is_named_with_its_file_and_line)
{
    // A complaint about the document as a whole needs a line as well: a first_beat without a bpm
    // is reported at the first_beat line.
    const struct {
        const char *text, *message;
    } cases[] = {
        {"bpm -120\n", "data/tempo.txt:1: the BPM must be a number above 0 and at most 1000, not '-120'"},
        {"bpm 120\nchange 1 140\n", "data/tempo.txt:2: a change must come after bar 1 (bar 1 starts at the first beat), not at bar 1"},
        {"# fine\nhello there\n", "data/tempo.txt:2: 'hello' is not a line of a tempo file (bpm, first_beat, beats_per_bar, change, marker)"},
        {"bpm 120\nbpm 121\n", "data/tempo.txt:2: a second bpm line"},
        {"bpm 120\nchange 9 130\nchange 5 140\n", "data/tempo.txt:3: the change at bar 5 must come after the one at bar 9"},
        {"bpm 120\nbeats_per_bar 0\n", "data/tempo.txt:2: beats_per_bar must be a whole number from 1 to 32, not '0'"},
        {"bpm 120\nchange 5 130 4.5\n", "data/tempo.txt:2: beats_per_bar must be a whole number from 1 to 32, not '4.5'"},
        {"bpm nan\n", "data/tempo.txt:1: the BPM must be a number above 0 and at most 1000, not 'nan'"},
        {"first_beat -1\n", "data/tempo.txt:1: the first beat must be a time in seconds, 0 or later, not '-1'"},
        {"first_beat 1\nmarker 2 a\n", "data/tempo.txt:1: a tempo needs its bpm line"},
        {"marker 2\n", "data/tempo.txt:1: a marker needs a name after its time"},
        {"marker 2 a\nmarker 3 a\n", "data/tempo.txt:2: a second marker named 'a'"},
        {"marker -2 a\n", "data/tempo.txt:1: a marker is 'marker SECONDS NAME' with a time of 0 or later, not 'marker -2 a'"},
        {"marker x a\n", "data/tempo.txt:1: a marker is 'marker SECONDS NAME' with a time of 0 or later, not 'marker x a'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tempo_doc doc;
        doc.bpm = 1;
        std::string why;
        EXPECT_FALSE(tempo_parse(c.text, "data/tempo.txt", &doc, &why));
        EXPECT_EQ(why, c.message);
        // Some texts have good lines before the bad one, such as bpm 120 or marker 2 a. Nothing of
        // them may show in the document after a failure.
        EXPECT_FALSE(doc.has_tempo);
        EXPECT_TRUE(doc.markers.empty());
    }
}

TEST(tempo_file, rewriting_keeps_every_line_whose_meaning_stays)
{
    const std::string old = "# my tempo\r\nbpm   126   \r\nfirst_beat 0.5\r\nchange 17 140\r\n\r\n"
                            "marker 10 verse\r\n# the big one\r\nmarker 30 drop\r\n";
    tempo_doc doc;
    std::string why;
    ASSERT_TRUE(tempo_parse(old, "tempo.txt", &doc, &why)) << why;
    // Nothing changed: the same bytes.
    EXPECT_EQ(tempo_rewrite(old, doc), old);

    tempo_doc now = doc;
    now.bpm = 128;
    // With its name gone, the marker is recognised by its time, 30, and so keeps its place under
    // its comment.
    now.markers[1].name = "the drop";          // renamed: in place
    // Here the name verse is what ties the marker to its old line.
    now.markers[0].time = 12;                  // moved: in place
    now.markers.push_back({"outro", 60});      // new: at the end
    now.changes.push_back({33, 150, 3});
    // A changed line is written afresh, so bpm loses its extra spaces. The new change goes after
    // the last change line, before the blank line, and new lines take the CRLF of the old text.
    EXPECT_EQ(tempo_rewrite(old, now), "# my tempo\r\nbpm 128\r\nfirst_beat 0.5\r\nchange 17 140\r\nchange 33 150 3\r\n\r\n"
                                       "marker 12 verse\r\n# the big one\r\nmarker 30 the drop\r\nmarker 60 outro\r\n");
    tempo_doc back;
    ASSERT_TRUE(tempo_parse(tempo_rewrite(old, now), "tempo.txt", &back, &why)) << why;
    EXPECT_EQ(back.changes.size(), 2u);
    EXPECT_EQ(back.markers.size(), 3u);

    // The tempo taken away leaves the markers and the person's comments.
    tempo_doc markers_only;
    markers_only.markers = doc.markers;
    // The bpm, first_beat and change lines go; the blank line that followed them stays.
    EXPECT_EQ(tempo_rewrite(old, markers_only), "# my tempo\r\n\r\nmarker 10 verse\r\n# the big one\r\nmarker 30 drop\r\n");

    // A new file says what it is; emptied again, it is no file at all.
    tempo_doc fresh;
    fresh.has_tempo = true;
    fresh.bpm = 174;
    fresh.first_beat = 0.215;
    const std::string made = tempo_rewrite("", fresh);
    EXPECT_EQ(made, "# The production's tempo and markers (tessera-edit's grid; see the README).\n"
                    "bpm 174\nfirst_beat 0.215\nbeats_per_bar 4\n");
    // The heading comment goes too when it is all that would be left, whereas a person's comments
    // stayed above.
    EXPECT_EQ(tempo_rewrite(made, tempo_doc{}), "");
    // A last line without an ending gets one before a new marker.
    tempo_doc one;
    one.markers = {{"a", 1}, {"b", 2}};
    EXPECT_EQ(tempo_rewrite("marker 1 a", one), "marker 1 a\nmarker 2 b\n");
}

TEST(tempo_file, a_document_is_checked_before_it_is_written)
{
    tempo_doc doc;
    doc.has_tempo = true;
    std::string why;
    // The default values pass as they are, so each refusal below comes from the one field that was
    // spoiled.
    EXPECT_TRUE(tempo_check(doc, &why));
    // Each function spoils its own copy of the good document. The name with a line break matters
    // because written out it would become two lines of the file.
    for (auto spoil : std::vector<void (*)(tempo_doc &)>{
             [](tempo_doc &d) { d.bpm = -1; },
             [](tempo_doc &d) { d.beats_per_bar = 40; },
             [](tempo_doc &d) { d.changes = {{1, 120, 4}}; },
             [](tempo_doc &d) { d.markers = {{"a", 1}, {"a", 2}}; },
             [](tempo_doc &d) { d.markers = {{"bad\nname", 1}}; },
             [](tempo_doc &d) { d.markers = {{"a", -1}}; },
         }) {
        tempo_doc bad = doc;
        spoil(bad);
        // Cleared so that a message from the round before cannot pass for this one's.
        why.clear();
        EXPECT_FALSE(tempo_check(bad, &why));
        EXPECT_FALSE(why.empty());
    }
}

} // namespace
