// The loading screen's production and the buffer and image sections, seen in
// recorded frames of tiny productions.
#include "kernel_fixture.h"
#include "picture.h"
#include "process.h"

namespace {

// Mean column of the lit pixels in the frame, -1 when nothing is lit.
double lit_centre(const picture &p)
{
    // Each lit pixel counts once, whatever its brightness above 300, so for a solid rectangle the
    // mean is its middle column. Dim pixels, such as a smoothed edge, drop out and do not pull the
    // result.
    double sum = 0;
    long n = 0;
    for (int row = 0; row < p.height; row++)
        for (int x = 0; x < p.width; x++)
            if (p.lum(x, row) > 300) {
                sum += x;
                n++;
            }
    // A mean of real columns lies between 0 and width - 1, so -1 cannot be taken for a position,
    // and the division by zero is avoided.
    return n ? sum / n : -1;
}

// Checks the letterbox: 360 of the 480 rows are drawn, with 60 dark rows above and 60 below. The
// picture file is written before the run because the script names it by a path inside the
// production.
TEST(sections, background_fills_the_band)
{
    std::string dir = recording("[background]\nstart 0\nend 1\nlayer 1\nsTexture data/red.tga\n", 0.1f);
    picture_write(dir + "/data/red.tga", 64, 64, [](int, int) { return rgb{255, 0, 0}; });
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    // Only the first recorded frame is looked at, so a recording of 0.1 s is long enough.
    picture p = recorded_frame(dir, 0);
    // The clamped picture fades into its border over the outermost rows.
    for (int row : {64, 200, 415}) {
        // Rows 64 and 415 lie four rows inside the band, past the fade, so nearly full red can be
        // asked for there. Green must be exactly 0, which tells red from any grey or white.
        rgb c = p.at(320, row);
        EXPECT_GT(c.r, 200) << row;
        EXPECT_EQ(c.g, 0) << row;
    }
    // On the outermost rows, 60 and 419, the fade makes the exact colour uncertain, so they only
    // have to be lit. Their neighbours 59 and 420 have to be dark, which fixes the edge to the
    // row.
    for (int row : {60, 200, 419})
        EXPECT_TRUE(p.row_lit(row)) << row;
    for (int row : {0, 59, 420, 479})
        EXPECT_TRUE(p.row_dark(row)) << row;
}

TEST(sections, low_quality_draws_small_and_stretches_into_the_band)
{
    // Render targets smaller than the window force low quality: the scene
    // is drawn at 512 x 256 in the lower left, then stretched over the band.
    std::string dir = production("sound 0\ndebug 1\ndemo_end 0\ngl_rttWidth 512\ngl_rttHeight 256\n"
                                 "demo_name lowq\nrecord 0\n"
                                 "[background]\nstart 0\nend 1000\nlayer 1\nsTexture data/red.tga\n" LOADING_SECTION);
    // This production does not record, so the picture to examine comes from the key s, which
    // leaves screen00.tga in the production's directory. The pause before Escape gives it time to
    // be written.
    picture_write(dir + "/data/red.tga", 64, 64, [](int, int) { return rgb{255, 0, 0}; });
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "lowq",
                                 {"key --window %w s", "sleep 0.3", "key --window %w Escape"});
    ASSERT_EQ(r.status, 0) << r.err;
    picture p;
    // A failed load has to end the test here, since the pixel checks below would have no picture
    // to read.
    ASSERT_TRUE(p.load(dir + "/screen00.tga"));
    // The band covers rows 60 to 419 across the whole width, edges faded.
    EXPECT_GT(p.at(320, 240).r, 200);
    // Column 630 lies beyond the 512 columns of the small scene, so it can be red only after the
    // stretch. The limit is 150 here and not 200 because the points near the band's edges may be
    // dimmed by the fade.
    EXPECT_GT(p.at(630, 400).r, 150);
    EXPECT_GT(p.at(5, 70).r, 150);
    // The stretch has to leave the borders dark too: rows 30 and 450 are well outside the band.
    EXPECT_TRUE(p.row_dark(30));
    EXPECT_TRUE(p.row_dark(450));
}

TEST(sections, image_follows_its_spline)
{
    // A 32-pixel square scaled by 0.01 and moved from -50 to 50 of its pixels
    // (-0.5 to 0.5 of the viewport's half width) over one second.
    std::string dir = recording("[image]\nstart 0\nend 1\nlayer 1\nsTexture data/white.tga\ncPath data/move.spl\n", 1);
    // At scale 0.01 the square is 0.32 units, or about 102 window pixels, wide. Its centre moves
    // between columns 160 and 454 in the frames checked, so no side is cut off by the window and
    // the mean column is the true centre.
    picture_write(dir + "/data/white.tga", 32, 32, [](int, int) { return rgb{255, 255, 255}; });
    // The two lines are the path's first and last key. They differ only in the seventh number, -50
    // against 50, so the movement is purely horizontal and, with two keys, even in time.
    write_file(dir + "/data/move.spl", "0.01 0.01 1 0 0 0 -50 0 0\n0.01 0.01 1 0 0 0 50 0 0\n");
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    // A section draws with the run time of the frame before (0 on its first).
    EXPECT_NEAR(lit_centre(recorded_frame(dir, 0)), 320 - 0.5 * 320, 4);
    // Frames are 0.04 s apart, so frame 12 is drawn with the time of frame 11, 0.44 s: 320 - 0.06
    // * 320 is about column 301. Frame 24 uses 0.92 s and comes to about 454.
    EXPECT_NEAR(lit_centre(recorded_frame(dir, 12)), 320 + (-0.5 + 0.44) * 320, 4);
    EXPECT_NEAR(lit_centre(recorded_frame(dir, 24)), 320 + (-0.5 + 0.92) * 320, 4);
}

// The first number of param names the texture buffer, and both sections must use the same one,
// here 2. The background's layer 1 comes before the save's layer 2, so there is a picture to copy.
TEST(sections, a_saved_buffer_is_drawn_by_a_later_section)
{
    std::string dir = recording("[background]\nstart 0\nend 0.5\nlayer 1\nsTexture data/red.tga\n"
                             "[saveBuffer]\nstart 0\nend 0.5\nlayer 2\nparam 2 1 0\n"
                             "[renderBuffer]\nstart 0.5\nend 1\nlayer 1\nparam 2 0 0 1\n",
                             0.7f);
    picture_write(dir + "/data/red.tga", 64, 64, [](int, int) { return rgb{255, 0, 0}; });
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    // While saving, the picture is cleared after the copy.
    EXPECT_TRUE(recorded_frame(dir, 5).row_dark(200));
    // Later the buffer alone shows it again, over the whole band.
    picture later = recorded_frame(dir, 15);
    EXPECT_GT(later.at(10, 70).r, 200);
    EXPECT_GT(later.at(630, 410).r, 200);
    EXPECT_EQ(later.at(320, 240).g, 0);
}

TEST(sections, image_part_at_half_time_reveals_half_the_picture)
{
    // A horizontal ramp 64 pixels wide, scaled by 0.02: 1.28 units, 409.6
    // window pixels centred at 320.
    std::string dir = recording("[imagePart]\nstart 0\nend 1\nlayer 1\nsTexture data/ramp.tga\nparam 0 1\n"
                             "cPath data/still.spl\n",
                             1);
    // Red rises by 4 a column, from 0 to 252, so a red value tells which column of the picture is
    // seen. One column covers 6.4 window pixels.
    picture_write(dir + "/data/ramp.tga", 64, 16, [](int x, int) { return rgb{x * 4, 255 - x * 4, 0}; });
    write_file(dir + "/data/still.spl", "0.02 0.02 1 0 0 0 0 0 0\n");
    ASSERT_EQ(run({TESSERA_BINARY, "--batch", dir}).status, 0);
    picture p = recorded_frame(dir, 14);   // drawn with the run time of frame 13: f = 0.52
    const int row = 240;
    // The split is 320 + (int)(0.02 * 409.6) = 328. The picture reaches about 205 pixels to either
    // side of 320, so offsets of 200 keep both outer samples, 120 and 520, just inside it.
    const int left = 320 - 200, split = 320 + (int)((0.52 - 0.5) * 409.6), right = 320 + 200;
    // Left of the split the ramp rises; right of it one column repeats.
    EXPECT_LT(p.at(left, row).r + 40, p.at(split - 5, row).r);
    EXPECT_NEAR(p.at(split + 10, row).r, p.at(right, row).r, 2);
    // The repeated column has to be the one at the split: 12 allows for three ramp steps, while an
    // unrelated column would be much further off.
    EXPECT_NEAR(p.at(split + 10, row).r, p.at(split - 1, row).r, 12);
}

// The layers give the order the test depends on: bind in 1, draw in 2, unbind in 3. The formula's
// v1 to v4 fill the vector's components in turn, so only green, v2, changes with time.
TEST(sections, shader_uniforms_come_from_formulas)
{
    // The picture is drawn through a program whose colour uniform is set by
    // a formula every frame; after the unbind, drawing is fixed-function.
    std::string dir = recording("[glslshaderbind]\nstart 0\nend 1\nlayer 1\nsV data/a.vert\nsF data/a.frag\n"
                             "sC vec4 colour v1=0;v2=t*2;v3=1;v4=1;\n"
                             "[background]\nstart 0\nend 1\nlayer 2\nsTexture data/red.tga\n"
                             "[glslshaderunbind]\nstart 0\nend 1\nlayer 3\n",
                             0.6f);
    write_file(dir + "/data/a.vert", "void main() { gl_Position = ftransform(); }\n");
    write_file(dir + "/data/a.frag", "uniform vec4 colour;\nvoid main() { gl_FragColor = colour; }\n");
    // The texture is red while the shader writes no red, so a red value of 0 in the first frame
    // proves that the program, and not fixed-function drawing, coloured the band.
    picture_write(dir + "/data/red.tga", 8, 8, [](int, int) { return rgb{255, 0, 0}; });
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    rgb first = recorded_frame(dir, 0).at(320, 240), later = recorded_frame(dir, 10).at(320, 240);
    EXPECT_EQ(first.r, 0);
    EXPECT_GT(first.b, 250);
    EXPECT_EQ(first.g, 0);                      // t = 0
    // Green is 2 * 0.36 = 0.72 of full scale, about 184 of 255. The margin of 3 covers rounding.
    EXPECT_NEAR(later.g, 0.72 * 255, 3);        // frame 10 is drawn with the run time of frame 9: t = 0.36
}

// One run collects all the messages: debug 1 lets loading go on after an error, so every faulty
// section gets its turn. Without it the first row would end the program.
TEST(sections, load_time_messages)
{
    // Each row has its own layer number, which appears in the messages that name the section. Two
    // rows of the same type can therefore not satisfy each other's check; a new row needs an
    // unused number.
    struct row {
        const char *section;
        const char *message;
    } rows[] = {
        {"[background]\nlayer 1\n", "background (1, 0.000000 -> 1.000000): 1 string needed"},
        {"[image]\nlayer 2\n", "image (2, 0.000000 -> 1.000000): image: 1 string needed"},
        {"[image]\nlayer 3\nsA data/a.tga\n", "image (3, 0.000000 -> 1.000000): image: 1 spline needed"},
        {"[image2D]\nlayer 4\nsA data/a.tga\ncA a.spl\ncB b.spl\n",
         "image2D (4, 0.000000 -> 1.000000): Found 2 splines, but only needed 1"},
        {"[imageMatrix]\nlayer 5\nparam 1 0 0 0\n", "imageMatrix (5, 0.000000 -> 1.000000): imageMatrix: 5 params needed"},
        {"[imageMatrix]\nlayer 6\nparam 1 0 0 0 0\n",
         "imageMatrix (6, 0.000000 -> 1.000000): imageMatrix: 1 string needed"},
        {"[imageMatrix]\nlayer 7\nparam 1 0 0 0 0\nsA data/a.tga\ncA a.spl\n",
         "imageMatrix (7, 0.000000 -> 1.000000): imageMatrix: 2 splines needed"},
        {"[imageMatrix]\nlayer 8\nparam 1 2 0 0 0\nsA data/a.tga\ncA a.spl\ncB a.spl\n",
         "imageMatrix (8, 0.000000 -> 1.000000): imageMatrix: Invalid value for texture or buffer usage selection"},
        {"[imagePart]\nlayer 9\nparam 0\n", "imagePart (9, 0.000000 -> 1.000000): 2 params needed"},
        {"[imagePart]\nlayer 10\nparam 0 1\n", "imagePart (10, 0.000000 -> 1.000000): 1 string needed"},
        {"[imagePart]\nlayer 11\nparam 0 1\nsA data/a.tga\n", "imagePart (11, 0.000000 -> 1.000000): 1 spline needed"},
        {"[saveBuffer]\nlayer 12\nparam 1 0 0 0\n", "saveBuffer (12, 0.000000 -> 1.000000): saveBuffer: 3 params required."},
        {"[saveBuffer]\nlayer 13\nparam 10\n",
         "saveBuffer (13, 0.000000 -> 1.000000): saveBuffer: Invalid texture buffer number: 10"},
        {"[renderBuffer]\nlayer 14\nparam 1 0 0 0 0\n",
         "renderBuffer (14, 0.000000 -> 1.000000): renderBuffer: 4 params required."},
        {"[renderBuffer]\nlayer 15\nparam -2\n",
         "renderBuffer (15, 0.000000 -> 1.000000): renderBuffer: Invalid texture buffer number: -2"},
        {"[image]\nlayer 16\nsA data/missing.tga\ncA a.spl\n", "Error loading 'data/missing.tga': "},
        {"[background]\nlayer 17\nsA data/notes.txt\n", "Error loading 'data/notes.txt': "},
        {"[glslshaderbind]\nlayer 18\nsA data/a.vert\n",
         "glslshaderbind (18, 0.000000 -> 1.000000): At least 2 strings are needed: vertex and fragment shader files"},
        {"[glslshaderbind]\nlayer 19\nsA data/a.vert\nsB data/a.frag\nsC sampler2D pic rttA\n",
         "glslshaderbind (19, 0.000000 -> 1.000000): sampler2D buffer not correct, it should be 'rttX', where X=>0 "
         "and X<=9, you choosed: rttA"},
        {"[glslshaderbind]\nlayer 20\nsA data/a.vert\nsB data/a.frag\nsC float nothing v1=1;\n",
         "GLSL: UNIFORM variable [nothing] not found in shaders! Check shaders: Vert [data/a.vert] and Frag "
         "[data/a.frag]"},
        {"[glslshaderbind]\nlayer 21\nsA data/a.vert\nsB data/bad.frag\n",
         "glslshad_upload: Error compiling Fragment Shader 'data/bad.frag': "},
    };
    std::string script = "sound 0\ndebug 1\ndemo_end 0\ndemo_name messages\n";
    // Start and end are added to every section here, which is why the expected texts all read
    // 0.000000 -> 1.000000.
    for (const row &r : rows)
        script += std::string(r.section) + "start 0\nend 1\n";
    std::string dir = production(script + LOADING_SECTION);
    write_file(dir + "/a.spl", "1 1 1 0 0 0 0 0 0\n");
    // This file exists but holds no picture, so its row tests the refusal of contents, while
    // missing.tga tests a file that is not there.
    write_file(dir + "/data/notes.txt", "not a picture");
    write_file(dir + "/data/a.vert", "void main() { gl_Position = ftransform(); }\n");
    // The shader is valid and declares pic but not nothing, so the row asking for the uniform
    // nothing fails on that name alone.
    write_file(dir + "/data/a.frag", "uniform sampler2D pic;\nvoid main() { gl_FragColor = texture2D(pic, vec2(0.5)); }\n");
    // It is paired with the valid a.vert, so the compile error can come only from the fragment
    // shader.
    write_file(dir + "/data/bad.frag", "void main() { this is not glsl }\n");
    picture_write(dir + "/data/a.tga", 4, 4, [](int, int) { return rgb{1, 2, 3}; });
    run_result res = run_with_keys({TESSERA_BINARY, "--batch", dir}, "messages", {"key --window %w Escape"});
    EXPECT_EQ(res.status, 0);
    // Messages are looked for anywhere in the error output, in no set order. Some expected texts
    // stop after the file name, leaving the reason that follows unchecked.
    for (const row &r : rows)
        EXPECT_TRUE(contains(res.err, std::string("Error: ") + r.message)) << r.message;
}

// With 13 slots taken, 243 pictures still fit, p0 to p242, and the last seven find the table full.
// Debug mode turns that into a report, and the run still has to end with status 0.
TEST(sections, the_texture_table_holds_256_slots)
{
    // Twelve render targets and the loading screen's picture take 13 slots;
    // 250 more pictures overflow the table.
    std::string script = "sound 0\ndebug 1\ndemo_end 0\ndemo_name slots\n";
    // The production is first made empty, because its directory is needed for the pictures while
    // the script is still being built. The finished script then replaces main.kvx.
    std::string dir = production("");
    for (int i = 0; i < 250; i++) {
        script += "[background]\nstart 0\nend 1\nsA data/p" + std::to_string(i) + ".tga\n";
        // Every picture has its own name and shade, so no two are the same file. The index stays
        // below 250 and fits a colour channel.
        picture_write(dir + "/data/p" + std::to_string(i) + ".tga", 2, 2, [i](int, int) { return rgb{i, 0, 0}; });
    }
    write_file(dir + "/main.kvx", script + LOADING_SECTION);
    run_result r = run_with_keys({TESSERA_BINARY, "--batch", dir}, "slots", {"key --window %w Escape"});
    EXPECT_EQ(r.status, 0);
    // A failure prints only the first 500 characters, as the error output may be long.
    EXPECT_TRUE(contains(r.err, "Error: Too many textures (limited to 256)")) << r.err.substr(0, 500);
}

// Both pictures are loaded in one run in debug mode, so the refusal of the first does not keep the
// second from being tried.
TEST(sections, unsupported_pictures_are_refused)
{
    std::string dir = production("sound 0\ndebug 1\ndemo_end 0\ndemo_name pictures\n"
                                 "[background]\nstart 0\nend 1\nsA data/gray.tga\n"
                                 "[background]\nstart 0\nend 1\nsA data/palette.bmp\n" LOADING_SECTION);
    // An 8-bit grey TGA (type 3) and a 2-colour paletted BMP.
    std::string gray(18, '\0');
    // The TGA header is 18 bytes, zero except for the type, a width and height of 2 and 8 bits a
    // pixel. Four pixel bytes follow, one for each pixel.
    gray[2] = 3;
    gray[12] = 2;
    gray[14] = 2;
    gray[16] = 8;
    write_file(dir + "/data/gray.tga", gray + std::string(4, '\x80'));
    std::string bmp = "BM";
    // BMP fields are little-endian, so the lowest byte goes first on any host: 70 becomes 46 00 00
    // 00 in hexadecimal.
    auto put32 = [&](unsigned v) {
        for (int i = 0; i < 4; i++)
            bmp += (char)((v >> (8 * i)) & 0xFF);
    };
    // The file size is 62 + 8 = 70 bytes: 14 of file header, 40 of picture header and 8 of
    // palette, then two rows padded to 4 bytes each. The pixel data therefore starts at offset 62,
    // written two fields later.
    put32(62 + 8);
    put32(0);
    put32(62);
    put32(40);
    put32(2);
    put32(2);
    // One plane and one bit a pixel, as two 16-bit fields. The length is given because the text
    // holds zero bytes, at the first of which a plain C string would end.
    bmp += std::string("\x01\x00\x01\x00", 4);
    // The remaining six header fields are zero, which for the palette size means the full 2
    // entries that one bit can select.
    for (int i = 0; i < 6; i++)
        put32(0);
    put32(0x000000);
    put32(0xFFFFFF);
    put32(0x40000000);
    put32(0x80000000);
    write_file(dir + "/data/palette.bmp", bmp);
    run_result res = run_with_keys({TESSERA_BINARY, "--batch", dir}, "pictures", {"key --window %w Escape"});
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(contains(res.err, "Error: Unsupported paletted texture 'data/palette.bmp'")) << res.err;
    // Either wording counts as a refusal of the grey picture; the paletted one has to be named as
    // paletted.
    EXPECT_TRUE(contains(res.err, "Error: Unsupported paletted texture 'data/gray.tga'") ||
                contains(res.err, "Error: Unsupported format in 'data/gray.tga'"))
        << res.err;
}

} // namespace
