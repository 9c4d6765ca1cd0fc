// The editor's production model: a request of several changes is one edit
// that writes only its lines and whose undo gives every byte back; a bad
// change refuses the whole request and writes nothing; saves from elsewhere
// win; ids and templates.
#include "editor/production.h"
#include "editor/templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own directory on disk with these two scripts, loaded into the fixture's
// production, and judges the editor by the bytes it reads back. A request goes through run(),
// which plans it and commits the plan only if planning succeeded; a committed edit lands in the
// fixture's history, where undo and redo find it. A file written through the fixture goes past the
// loaded production, so it stands for a save from elsewhere until a reload or the next plan picks
// it up.
const std::string main_kvx = "; config\r\ndemo_end 30\r\n\r\n; sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\n"
                             "layer 2\r\nsTexture data/sky.jpg\r\n\r\n[efxFader]\r\nid fade\r\nstart 28\r\nend 30\r\nlayer 90\r\n";
// LF endings and no newline after the last line, where main_kvx has CRLF and ends with one. A line
// added at the end, such as layer 7, must therefore first end the line before it, and the result
// again has no last newline.
const std::string scene_kvx = "[camera]\nid cam\nstart 4\nend 10\ncPath data/cam.spl\n\n[light]\nid warm\nstart 4\nend 10";

struct production_fixture : ::testing::Test {
    fs::path dir;
    editor_production p;
    editor_history h;

    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's directories.
        dir = fs::temp_directory_path() / ("tessera-production-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of a killed run with the same process id and test name would otherwise add
        // scripts to the production.
        fs::remove_all(dir);
        // Makes dir and parts in one call. It must come before the writes, as ofstream makes no
        // directories.
        fs::create_directories(dir / "parts");
        write("main.kvx", main_kvx);
        write("parts/scene.kvx", scene_kvx);
        std::string why;
        // A fatal failure here makes gtest skip the test's body, so every test can count on a
        // loaded production.
        ASSERT_TRUE(production_load(dir.string(), &p, &why)) << why;
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string &name, const std::string &bytes)
    {
        // Binary mode keeps CRLF and LF as given on every platform. The temporary stream closes at
        // the end of the statement, so the bytes can be read as soon as write returns.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so a test for absence has to ask
    // fs::exists.
    std::string read(const std::string &name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The && keeps a refused plan from reaching the commit. The planned state is moved into the
    // commit, while p and h stay those of the fixture, so later calls in a test build on this one.
    bool run(const std::vector<editor_op> &ops, std::string *why)
    {
        editor_production next;
        editor_edit edit;
        return production_plan(p, h, ops, &next, &edit, why) &&
               production_commit(p, h, std::move(next), edit, editor_commit::edit, why);
    }
};

// Leaves kind at editor_op's default, which is the setting of values. Sections are counted from 0
// within their script.
editor_op op_set(const std::string &script, int index, std::vector<std::pair<std::string, double>> values)
{
    editor_op op;
    op.script = script;
    op.index = index;
    op.values = std::move(values);
    return op;
}
// For the kinds that work on a whole section. An insert goes after the section at index, or at the
// script's end for -1.
editor_op op_of(editor_op::kind_t kind, const std::string &script, int index, const std::string &text = "")
{
    editor_op op;
    op.kind = kind;
    op.script = script;
    op.index = index;
    op.text = text;
    return op;
}

// Every case runs on the starting bytes, because the one before it ends with an undo.
TEST_F(production_fixture, a_request_over_several_scripts_is_one_edit_and_undo_gives_every_byte_back)
{
    struct request_case {
        const char *name;
        std::vector<editor_op> ops;
        std::string main, scene;   // expected bytes
    };
    // The duplicate case shows how a copy is timed: warm runs from 4 to 10, so its copy starts at
    // the old end, 10, and keeps the length of 6 to end at 16. Its index 1 still means warm
    // although section 0 goes in the same request.
    const std::vector<request_case> cases = {
        {"two sections of two scripts moved together",
         {op_set("main.kvx", 1, {{"start", 26}, {"end", 28}}), op_set("parts/scene.kvx", 1, {{"layer", 7}})},
         "; config\r\ndemo_end 30\r\n\r\n; sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\nlayer 2\r\n"
         "sTexture data/sky.jpg\r\n\r\n[efxFader]\r\nid fade\r\nstart 26\r\nend 28\r\nlayer 90\r\n",
         "[camera]\nid cam\nstart 4\nend 10\ncPath data/cam.spl\n\n[light]\nid warm\nstart 4\nend 10\nlayer 7"},
        {"a text replaced, keeping the CRLF endings",
         {op_of(editor_op::replace, "main.kvx", 0, "[background]\nid sky\nstart 0\nend 30\nlayer 2\nsTexture data/b.tga\n")},
         "; config\r\ndemo_end 30\r\n\r\n; sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\nlayer 2\r\n"
         "sTexture data/b.tga\r\n\r\n[efxFader]\r\nid fade\r\nstart 28\r\nend 30\r\nlayer 90\r\n",
         scene_kvx},
        {"the first section deleted and the second duplicated: indexes are those before the request",
         {op_of(editor_op::remove, "parts/scene.kvx", 0), op_of(editor_op::duplicate, "parts/scene.kvx", 1)},
         main_kvx, "\n[light]\nid warm\nstart 4\nend 10\n\n[light]\nid warm_2\nstart 10\nend 16\n"},
        {"a new section at the end and one after the first",
         {op_of(editor_op::insert, "main.kvx", -1, "[efxInverse]\nid neg\nstart 1\nend 2\n"),
          op_of(editor_op::insert, "main.kvx", 0, "[efxColor]\nid tint\nstart 3\nend 4\nparam 1 1 1\n")},
         "; config\r\ndemo_end 30\r\n\r\n; sky\r\n[background]\r\nid sky\r\nstart 0\r\nend 30\r\nlayer 2\r\n"
         "sTexture data/sky.jpg\r\n\r\n[efxColor]\r\nid tint\r\nstart 3\r\nend 4\r\nparam 1 1 1\r\n\r\n[efxFader]\r\n"
         "id fade\r\nstart 28\r\nend 30\r\nlayer 90\r\n\r\n[efxInverse]\r\nid neg\r\nstart 1\r\nend 2\r\n",
         scene_kvx},
    };
    for (const request_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        ASSERT_TRUE(run(c.ops, &why)) << why;
        EXPECT_EQ(read("main.kvx"), c.main);
        EXPECT_EQ(read("parts/scene.kvx"), c.scene);
        // Two changes, even in two scripts, must leave one entry, or a single undo would bring
        // back only part of the request.
        ASSERT_EQ(h.done.size(), 1u);
        ASSERT_TRUE(production_undo(p, h, &why)) << why;
        EXPECT_EQ(read("main.kvx"), main_kvx);
        EXPECT_EQ(read("parts/scene.kvx"), scene_kvx);
        ASSERT_TRUE(production_redo(p, h, &why)) << why;
        EXPECT_EQ(read("main.kvx"), c.main);
        // Takes the redone edit back as well, so that the files and the production are at the
        // start again for the next case.
        ASSERT_TRUE(production_undo(p, h, &why)) << why;
        // Drops the undone edit too, so the next case counts from an empty history.
        h = {};
    }
}

TEST_F(production_fixture, a_bad_change_refuses_the_whole_request_and_writes_nothing)
{
    struct bad_case {
        const char *name;
        editor_op bad;
        // Only a part of the message is compared, so a case can give just its beginning.
        const char *reason;
    };
    const std::vector<bad_case> cases = {
        {"no such section", op_set("main.kvx", 2, {{"start", 1}}), "'main.kvx' has no section 2"},
        {"no such script", op_set("other.kvx", 0, {{"start", 1}}), "no script 'other.kvx' in the production"},
        {"a script outside", op_set("../main.kvx", 0, {{"start", 1}}), "no script '../main.kvx' in the production"},
        {"a variable that is not a time", op_set("main.kvx", 0, {{"sTexture", 1}}), "'sTexture' cannot be set here"},
        {"a layer that is not whole", op_set("main.kvx", 0, {{"layer", 1.5}}), "'layer' needs a whole number"},
        // Times the script's reader refuses: a file must never hold them (an
        // undo that brings one back would be refused by the engine).
        {"an end before the start", op_set("main.kvx", 1, {{"end", 20}}), "Invalid duration: the end (20) is not after the start (28)"},
        {"an end at the start", op_set("main.kvx", 1, {{"end", 28}}), "Invalid duration"},
        {"a start past the end", op_set("main.kvx", 0, {{"start", 31}}), "Invalid duration: the end (30) is not after the start (31)"},
        {"both, crossed", op_set("main.kvx", 0, {{"start", 5}, {"end", 4}}), "Invalid duration"},
        {"a start before 0", op_set("main.kvx", 0, {{"start", -1}}), "Invalid start: -1"},
        {"a text without a header", op_of(editor_op::replace, "main.kvx", 0, "id sky\n[background]\n"),
         "line 1: the text must start with its section's header"},
        {"a text of two sections", op_of(editor_op::replace, "main.kvx", 0, "[background]\nid a\n; two\n[image]\nid b\n"),
         "line 4: a second section header"},
        {"an empty text", op_of(editor_op::insert, "main.kvx", -1, "; nothing\n"), "the text has no section header"},
        {"a text too long", op_of(editor_op::replace, "main.kvx", 0, "[background]\n; " + std::string(70000, 'x')),
         "a section holds at most"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        // A good change in the same request is not made either.
        EXPECT_FALSE(run({op_set("parts/scene.kvx", 0, {{"start", 5}}), c.bad}, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(read("main.kvx"), main_kvx);
        EXPECT_EQ(read("parts/scene.kvx"), scene_kvx);
        // The history stays empty too, or an undo would have a refused request to take back.
        EXPECT_TRUE(h.done.empty());
    }
}

// The edit of main.kvx is made first and so lies below the scene's in the history; the undo must
// still reach the scene's and then find nothing.
TEST_F(production_fixture, a_save_from_elsewhere_wins_and_ends_the_undo_of_that_script)
{
    std::string why;
    ASSERT_TRUE(run({op_set("main.kvx", 0, {{"start", 1}})}, &why)) << why;
    ASSERT_TRUE(run({op_set("parts/scene.kvx", 0, {{"start", 5}})}, &why)) << why;
    const std::string theirs = "[background]\nid sky\nstart 9\nend 30\n";
    write("main.kvx", theirs);
    std::vector<std::string> changed;
    ASSERT_TRUE(production_reload(p, h, &why, &changed)) << why;
    // Only the script saved from elsewhere is named. The scene's file differs from its first bytes
    // too, but by the editor's own edit.
    EXPECT_EQ(changed, std::vector<std::string>{"main.kvx"});
    // The scene's edit can still be undone; then nothing of main.kvx's.
    ASSERT_TRUE(production_undo(p, h, &why)) << why;
    EXPECT_EQ(read("parts/scene.kvx"), scene_kvx);
    // A success here would write the old main.kvx over the bytes saved from elsewhere.
    EXPECT_FALSE(production_undo(p, h, &why));
    EXPECT_EQ(read("main.kvx"), theirs);
    // An edit plans on what is on disk, not on what the editor read last.
    write("main.kvx", "[background]\nid sky\nstart 9\nend 31\n");
    // There is no reload between the write and this edit. The end of 31 survives only if planning
    // reads the file again; the version read last had 30.
    ASSERT_TRUE(run({op_set("main.kvx", 0, {{"start", 2}})}, &why)) << why;
    EXPECT_EQ(read("main.kvx"), "[background]\nid sky\nstart 2\nend 31\n");
    // The editor's temporary files are never scripts.
    write(".main.kvx.tessera-edit", "[image]\nid ghost\n");
    ASSERT_TRUE(production_reload(p, h, &why)) << why;
    // One section in main.kvx as saved from elsewhere and two in the scene; the ghost would make
    // four.
    EXPECT_EQ(production_sections(p).size(), 3u);
}

// A free base is given back unchanged. A taken one gets the first free number, starting at 2.
TEST_F(production_fixture, fresh_ids_count_on_from_the_base)
{
    EXPECT_EQ(production_fresh_id(p, "sky"), "sky_2");
    EXPECT_EQ(production_fresh_id(p, "moon"), "moon");
    std::string why;
    ASSERT_TRUE(run({op_of(editor_op::duplicate, "main.kvx", 0)}, &why)) << why;
    // The number at the end of the base is counted on, giving sky_3 and not sky_2_2.
    EXPECT_EQ(production_fresh_id(p, "sky_2"), "sky_3");
    EXPECT_EQ(production_fresh_id(p, "sky"), "sky_3");
}

TEST_F(production_fixture, every_type_has_a_template_whose_files_are_written_once)
{
    // A template added or removed has to change this count.
    ASSERT_EQ(section_templates().size(), 41u);
    std::vector<std::string> types;
    for (const section_template &t : section_templates()) {
        SCOPED_TRACE(t.type);
        types.push_back(t.type);
        const kvx_file text = kvx_parse(template_text(t, "x", 2, 6, 7));
        ASSERT_EQ(kvx_sections(text).size(), 1u);
        // The header must be the very first line, with no comment or blank line above it.
        EXPECT_EQ(text.lines[0].text, "[" + t.type + "]");
        EXPECT_EQ(kvx_get(text, 0, "start"), "2");
        EXPECT_EQ(kvx_get(text, 0, "end"), "6");
        std::string why;
        // All types write into the same directory, so later ones can meet files that earlier ones
        // have made.
        ASSERT_TRUE(template_files(t, dir.string(), &why)) << why;
        // Every file a string or spline line names is there.
        for (const kvx_line &l : text.lines) {
            const size_t at = l.text.find("data/templates/");
            if (at == std::string::npos)
                continue;
            // Takes the rest of the line as the path, so a template line must end with its file's
            // name: a duration after it would make the check fail.
            const std::string path = l.text.substr(at);
            EXPECT_TRUE(fs::is_regular_file(dir / path) || fs::is_directory(dir / path)) << path;
            if (fs::is_regular_file(dir / path)) {
                EXPECT_GT(fs::file_size(dir / path), 0u) << path;
            }
        }
    }
    // Sorting puts equal types next to each other, which std::unique needs to find them; it
    // returns the end only if there are none.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(std::unique(types.begin(), types.end()), types.end());
    // A file the person has changed stays theirs.
    write("data/templates/spot.tga", "mine");
    std::string why;
    // A file that is already there is no error: the call succeeds and leaves it alone.
    ASSERT_TRUE(template_files(*section_template_of("background"), dir.string(), &why));
    EXPECT_EQ(read("data/templates/spot.tga"), "mine");
}

} // namespace

namespace {

TEST_F(production_fixture, the_tempo_file_is_made_edited_in_place_and_taken_away_by_undo)
{
    editor_op tempo;
    tempo.kind = editor_op::tempo;
    // A tempo change names the tempo file where the others name a script, and carries the whole
    // document, not just what differs. That is why the same op is added to and run again below.
    tempo.script = TEMPO_FILE;
    tempo.tempo_now.has_tempo = true;
    tempo.tempo_now.bpm = 126;
    tempo.tempo_now.first_beat = 0.476;
    tempo.tempo_now.markers = {{"drop", 12.5}};
    std::string why;
    ASSERT_FALSE(fs::exists(dir / TEMPO_FILE));
    ASSERT_TRUE(run({tempo}, &why)) << why;
    const std::string made = read(TEMPO_FILE);
    // beats_per_bar was never set, so the document's default of 4 is written out.
    EXPECT_NE(made.find("bpm 126\nfirst_beat 0.476\nbeats_per_bar 4\nmarker 12.5 drop\n"), std::string::npos) << made;
    // A marker added with a move of a section: one step.
    tempo.tempo_now.markers.push_back({"outro", 28});
    ASSERT_TRUE(run({tempo, op_set("main.kvx", 0, {{"start", 1}})}, &why)) << why;
    EXPECT_EQ(read(TEMPO_FILE), made + "marker 28 outro\n");
    ASSERT_TRUE(production_undo(p, h, &why)) << why;
    EXPECT_EQ(read(TEMPO_FILE), made);
    EXPECT_EQ(read("main.kvx"), main_kvx);
    ASSERT_TRUE(production_undo(p, h, &why)) << why;
    // Undoing the edit that made the file removes it; an empty file left behind would not be the
    // state before.
    EXPECT_FALSE(fs::exists(dir / TEMPO_FILE));   // as before the first edit
    ASSERT_TRUE(production_redo(p, h, &why)) << why;
    EXPECT_EQ(read(TEMPO_FILE), made);

    // A file saved by hand that does not read is not written over.
    write(TEMPO_FILE, "bpm 126\nchange 1 140\n");
    EXPECT_FALSE(run({tempo}, &why));
    // The reader's own message with file and line comes first, followed by what to do about it.
    EXPECT_EQ(why, "tempo.txt:2: a change must come after bar 1 (bar 1 starts at the first beat), not at bar 1; "
                   "mend the file (or take it away) first: nothing was written");
    EXPECT_EQ(read(TEMPO_FILE), "bpm 126\nchange 1 140\n");
    // Nor is a tempo that would not read.
    write(TEMPO_FILE, made);
    // The file on disk reads again by now, so this refusal can only come from the BPM in the
    // request.
    tempo.tempo_now.bpm = -3;
    EXPECT_FALSE(run({tempo}, &why));
    EXPECT_EQ(read(TEMPO_FILE), made);
}

TEST_F(production_fixture, a_spline_lines_duration_is_its_one_number_written)
{
    // One spline line has no number and the other has one among odd spaces, to tell adding a
    // number from replacing it.
    write("parts/scene.kvx", "[camera]\r\nid cam\r\nstart 4\r\nend 10\r\ncPath data/cam.spl\r\ncTarget   data/t.spl 2.5  \r\n");
    std::string why;
    ASSERT_TRUE(production_reload(p, h, &why)) << why;
    editor_op d;
    d.kind = editor_op::duration;
    d.script = "parts/scene.kvx";
    d.index = 0;
    d.spline_line = 0;
    d.seconds = 3.8095;
    editor_op e = d;
    e.spline_line = 1;
    e.seconds = 1.5;
    ASSERT_TRUE(run({d, e}, &why)) << why;
    // The first line gets a space and its number. In the second only 2.5 becomes 1.5, and the
    // three spaces before the path and the two at the end stay.
    EXPECT_EQ(read("parts/scene.kvx"),
              "[camera]\r\nid cam\r\nstart 4\r\nend 10\r\ncPath data/cam.spl 3.8095\r\ncTarget   data/t.spl 1.5  \r\n");
    ASSERT_TRUE(production_undo(p, h, &why)) << why;
    EXPECT_EQ(read("parts/scene.kvx"), "[camera]\r\nid cam\r\nstart 4\r\nend 10\r\ncPath data/cam.spl\r\ncTarget   data/t.spl 2.5  \r\n");
    d.spline_line = 2;
    EXPECT_FALSE(run({d}, &why));
    EXPECT_EQ(why, "the section has no spline line 3");
}

} // namespace
