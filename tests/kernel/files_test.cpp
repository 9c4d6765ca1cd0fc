// File access: whole-file reads, the archive search with its suffix order,
// line reads and the SDL stream adapter.
#include "core/files.h"
#include "kernel_fixture.h"
#include "zip_writer.h"

#include <SDL.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds small files and archives in a temporary directory and reads them back through the file
// layer. The fixture makes that directory the working one for each test, because the paths under
// test are relative and an archive is found by the leading part of the path. The old directory is
// restored before the base class tears down. Buffers returned by the loading calls belong to the
// test, which frees them with delete[].
class files_test : public kernel_test {
protected:
    std::string old_cwd;
    void SetUp() override
    {
        kernel_test::SetUp();
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
        ASSERT_EQ(chdir(temp_dir().c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        kernel_test::TearDown();
    }

    // Turns a failed load into a marker string, so that a missing file can be compared like any
    // other content.
    static std::string read_any(const char *path)
    {
        size_t size = 0;
        char *data = archive_load(path, &size);
        if (!data)
            return "<none>";
        // Built from the reported size, so zero bytes in the data are kept.
        std::string s(data, size);
        delete[] data;
        return s;
    }
};

TEST_F(files_test, archive_suffixes_are_tried_in_order)
{
    const char *suffixes[] = {"", ".dat", ".DAT", ".zip", ".ZIP"};
    for (const char *suffix : suffixes)
        ASSERT_TRUE(zip_write(std::string("textures") + suffix,
                              {{"wall.txt", std::string("from '") + suffix + "'", true}}));
    for (const char *suffix : suffixes) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(read_any("textures/wall.txt"), std::string("from '") + suffix + "'");
        // Removing the archive that just answered lets the next suffix be found on the following
        // pass.
        unlink((std::string("textures") + suffix).c_str());
    }
    EXPECT_EQ(read_any("textures/wall.txt"), "<none>");
}

TEST_F(files_test, ordinary_files_come_before_archives_and_longer_prefixes_first)
{
    mkdir("textures", 0755);
    write_file("textures/wall.txt", "plain");
    ASSERT_TRUE(zip_write("textures.zip", {{"wall.txt", "zipped"}}));
    EXPECT_EQ(read_any("textures/wall.txt"), "plain");

    mkdir("a", 0755);
    ASSERT_TRUE(zip_write("a/b.dat", {{"c.txt", "inner"}}));
    // Both archives can supply a/b/c.txt, and the one with the longer path wins. The other file
    // exists only in the outer archive, so the search has to go on past the inner one.
    ASSERT_TRUE(zip_write("a.dat", {{"b/c.txt", "outer"}, {"b/d.txt", "outer only"}}));
    EXPECT_EQ(read_any("a/b/c.txt"), "inner");
    EXPECT_EQ(read_any("a/b/d.txt"), "outer only");
}

TEST_F(files_test, a_damaged_entry_is_an_error_not_a_spin)
{
    ASSERT_TRUE(zip_write("bad.dat", {{"x.txt", std::string(4000, 'q'), true, true}}));
    captured out = capture([] { EXPECT_EQ(read_any("bad/x.txt"), "<none>"); });
    EXPECT_EQ(error_lines(out.err), std::vector<std::string>{"Damaged data in 'bad/x.txt'"});
    // A missing file is not reported by the layer: its caller says so.
    bool reported = true;
    // The flag starts as true, so finding it false shows that the call wrote to it.
    EXPECT_EQ(archive_load("bad/y.txt", nullptr, &reported), nullptr);
    EXPECT_FALSE(reported);
    // An empty file is an empty, terminated buffer.
    write_file("empty.spl", "");
    // Starts at 1 so that a size of 0 must have come from the call.
    size_t size = 1;
    char *empty = archive_load("empty.spl", &size);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(empty[0], '\0');
    delete[] empty;
    ZZIP_FILE *f = archive_fopen("bad/x.txt", "rt");
    ASSERT_NE(f, nullptr);
    char line[64];
    int lines = 0;
    // The limit ends the test if reading never stops. Even the whole entry would take only 64
    // reads, 4000 characters at up to 63 each.
    while (file_read_line(line, sizeof line, f) && lines < 1000)
        lines++;
    zzip_fclose(f);
    EXPECT_LT(lines, 1000);
}

TEST_F(files_test, load_file_and_file_size)
{
    write_file("empty", "");
    write_file("five", "12345");
    char *data = loadFile("empty");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], '\0');
    delete[] data;
    data = loadFile("five");
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "12345");
    delete[] data;
    EXPECT_EQ(file_size("five"), 5);

    mkdir("dir", 0755);
    char *missing = nullptr, *directory = nullptr;
    // Starts at -1 to tell the 0 returned for a missing file from a value never set.
    long missing_size = -1;
    captured out = capture([&] {
        missing = loadFile("nope.kvx");
        directory = loadFile("dir");
        missing_size = file_size("nope");
    });
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(directory, nullptr);
    EXPECT_EQ(missing_size, 0);
    EXPECT_EQ(error_lines(out.err), (std::vector<std::string>{"loadFile: File error: 'nope.kvx'",
                                                              "loadFile: File error: 'dir'",
                                                              "loadFile: File error: 'nope'"}));
}

TEST_F(files_test, read_line_keeps_terminators_and_cuts_at_the_buffer)
{
    write_file("lines", "a\r\nbc\nlonger line\nabc");
    ZZIP_FILE *f = archive_fopen("lines", "rt");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> got;
    // Leaves room for 5 characters and the terminator, so the 12-character line comes back in
    // three parts. A carriage return ends a line by itself, which makes "\r\n" two reads.
    char buf[6];
    while (file_read_line(buf, sizeof buf, f))
        got.push_back(buf);
    zzip_fclose(f);
    EXPECT_EQ(got, (std::vector<std::string>{"a\r", "\n", "bc\n", "longe", "r lin", "e\n", "abc"}));
}

TEST_F(files_test, image_stream_reads_whole_objects_from_archives)
{
    ASSERT_TRUE(zip_write("pics.dat", {{"p.bin", "0123456789", true}}));
    SDL_RWops *ops = image_stream_open("pics/p.bin", "rb");
    ASSERT_NE(ops, nullptr);
    char buf[16] = {};
    EXPECT_EQ(SDL_RWread(ops, buf, 4, 2), 2);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    // The result of a seek is the new position: 1 from the start, and 10 - 3 = 7 from the end.
    EXPECT_EQ(SDL_RWseek(ops, 1, RW_SEEK_SET), 1);
    EXPECT_EQ(SDL_RWread(ops, buf, 4, 4), 2);   // nine bytes remain: two whole objects
    EXPECT_EQ(SDL_RWseek(ops, -3, RW_SEEK_END), 7);
    EXPECT_EQ(SDL_RWread(ops, buf, 1, 10), 3);
    // The stream is read-only, so a write reports no objects written.
    EXPECT_EQ(SDL_RWwrite(ops, buf, 1, 1), 0);
    SDL_RWclose(ops);
    EXPECT_EQ(image_stream_open("pics/none.bin", "rb"), nullptr);
}

} // namespace
