// The protocol steps the editor sends for an edit, from the production
// before and after it: a table of edits and the steps each must give.
#include "editor/engine_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A section as the editor reads it: its text holds what its fields say.
editor_section section(const std::string &type, const std::string &id, double start, double end, int layer = 1,
                       bool enabled = true, const std::string &extra = "")
{
    editor_section s;
    s.script = "main.kvx";
    s.type = type;
    s.id = id;
    s.start = start;
    s.end = end;
    s.layer = layer;
    s.enabled = enabled;
    char times[96];
    // %g drops trailing zeros, so 9 is written "9" and 10.25 stays "10.25", the same form the
    // expected steps below use.
    std::snprintf(times, sizeof times, "start %g\nend %g\nlayer %d\n", start, end, layer);
    // An empty id leaves out the id line, and only a disabled section says so. For example, logo
    // at 2 to 5 on layer 3 reads "[image]", "id logo", "start 2", "end 5", "layer 3".
    s.text = "[" + type + "]\n" + (id.empty() ? "" : "id " + id + "\n") + times + (enabled ? "" : "enabled 0\n") + extra;
    return s;
}

// "operation arg|arg" for each step, texts first.
std::vector<std::string> written(const engine_plan &plan)
{
    std::vector<std::string> out;
    // The plan keeps its text steps apart from the rest. Reading them in this order is why "new
    // TEXT" comes before the setStartTime and delete steps in the mixed row.
    for (const auto *list : {&plan.texts, &plan.rest})
        for (const engine_step &s : *list) {
            std::string line = s.operation;
            // A space goes before the first argument and a bar before each later one, so {"2.5",
            // "sky"} becomes "2.5|sky". Whole section texts shrink to TEXT to keep the table
            // readable: what "new" sends, and the second argument of "update", whose first is the
            // id.
            for (size_t i = 0; i < s.args.size(); i++)
                line += (i ? "|" : " ") + (s.operation == "new" || (s.operation == "update" && i == 1) ? "TEXT" : s.args[i]);
            out.push_back(line);
        }
    return out;
}

TEST(engine_steps, each_edit_becomes_the_steps_that_bring_the_engine_along)
{
    // Rows alter one of these two by calling section() with other arguments. Its text follows its
    // fields, so a moved or switched-off section has a new text as well, and those rows also check
    // that no "update" is sent for it.
    const editor_section sky = section("background", "sky", 1, 9), logo = section("image", "logo", 2, 5, 3);
    struct row {
        const char *edit;
        std::vector<editor_section> before, after;
        std::vector<std::string> steps;
        // Rows that leave this out expect an empty note, so they also check that the plan has no
        // complaint.
        const char *note = "";
    } rows[] = {
        {"nothing changed", {sky, logo}, {sky, logo}, {}},
        {"a section added", {sky}, {sky, logo}, {"new TEXT"}},
        {"a section deleted", {sky, logo}, {sky}, {"delete logo"}},
        {"moved in time", {sky}, {section("background", "sky", 2.5, 10.25)}, {"setStartTime 2.5|sky", "setEndTime 10.25|sky"}},
        {"to another layer", {logo}, {section("image", "logo", 2, 5, 7)}, {"setLayer 7|logo"}},
        {"switched off", {logo}, {section("image", "logo", 2, 5, 3, false)}, {"toggle logo"}},
        {"its text changed", {logo}, {section("image", "logo", 2, 5, 3, true, "sTexture data/b.tga\n")}, {"update logo|TEXT"}},
        {"its type changed", {logo}, {section("background", "logo", 2, 5, 3)}, {"update logo|TEXT"}},
        // A layer that is no number reaches the engine as a text, which it refuses with its words.
        {"a layer that is no number", {logo}, {[&] { editor_section s = logo; s.layer = 0; s.text = "[image]\nid logo\nstart 2\nend 5\nlayer one\n"; return s; }()},
         {"update logo|TEXT"}},
        {"added, moved and deleted at once", {sky, logo},
         {section("background", "sky", 0, 9), section("efxFader", "fade", 8, 9)},
         {"new TEXT", "setStartTime 0|sky", "delete logo"}},
        {"a section without an id changed", {section("background", "", 1, 9)}, {section("background", "", 2, 9)}, {},
         "a background section of main.kvx has no id, so the engine cannot be told of it: give it an id"},
        {"one of two sections of an id moved: the later one counts", {sky, section("background", "sky", 3, 4)},
         {sky, section("background", "sky", 3, 6)}, {"setEndTime 6|sky"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.edit);
        const engine_plan plan = engine_steps(r.before, r.after);
        EXPECT_EQ(written(plan), r.steps);
        EXPECT_EQ(plan.note, r.note);
    }
    // What a text step sends, and how it is taken back.
    const engine_plan update = engine_steps({logo}, {section("image", "logo", 2, 5, 3, true, "sTexture data/b.tga\n")});
    // Stops the test here if the step is absent, since the lines below index texts[0].
    ASSERT_EQ(update.texts.size(), 1u);
    EXPECT_NE(update.texts[0].args[1].find("sTexture data/b.tga"), std::string::npos);
    EXPECT_EQ(update.texts[0].undo_operation, "update");
    // Taking an update back is another update of the same id, carrying the text from before the
    // edit.
    EXPECT_EQ(update.texts[0].undo_operation_args, (std::vector<std::string>{"logo", logo.text}));
    const engine_plan added = engine_steps({}, {logo});
    ASSERT_EQ(added.texts.size(), 1u);
    EXPECT_EQ(added.texts[0].args, std::vector<std::string>{logo.text});
    EXPECT_EQ(added.texts[0].undo_operation, "delete");
}

TEST(engine_steps, the_engines_costs_are_read_and_anything_else_refused)
{
    engine_costs_reading r;
    // Each frame is a time and a cost joined by a colon, each section a name and a cost joined by
    // an equals sign. Commas and equals signs inside a name arrive percent-encoded, so
    // "a%2Cb%3Dc%20d" reads back as "a,b=c d" and is not split.
    ASSERT_TRUE(engine_costs_parse("frames=2.000:16.5,2.017:31;sections=glow=14.25,a%2Cb%3Dc%20d=0.5", &r));
    EXPECT_EQ(r.frames, (std::vector<std::pair<double, double>>{{2.0, 16.5}, {2.017, 31}}));
    EXPECT_EQ(r.sections, (std::vector<std::pair<std::string, double>>{{"glow", 14.25}, {"a,b=c d", 0.5}}));
    // The same reading is used again while it still holds two frames and two sections, so this
    // also checks that a parse replaces old entries instead of adding to them.
    ASSERT_TRUE(engine_costs_parse("frames=;sections=", &r));
    EXPECT_TRUE(r.frames.empty() && r.sections.empty());
    // Among these are lists missing or in the wrong order, a pair without its cost, a negative
    // cost, one that is not a number, an empty name, a cut-off percent code and a trailing comma.
    for (const char *bad : {"", "frames=1:2", "sections=a=1;frames=1:2", "frames=1;sections=", "frames=1:-2;sections=",
                            "frames=1:nan;sections=", "frames=1:2;sections=a", "frames=1:2;sections==3",
                            "frames=1:2;sections=a%2=3", "frames=1:2,;sections="}) {
        SCOPED_TRACE(bad);
        // Only the refusal is checked; what the reading holds after a failed parse is left open.
        EXPECT_FALSE(engine_costs_parse(bad, &r));
    }
}

} // namespace
