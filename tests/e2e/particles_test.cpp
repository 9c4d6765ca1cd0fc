// Particles, trails, rays and paint in recorded frames: particles show where
// their emitter stands in the camera's view, in the formula's colour, and a
// production using all five types records the same bytes every time.
#include "kernel_fixture.h"
#include "formats/model_writer.h"
#include "picture.h"
#include "process.h"

#include <cmath>
#include <filesystem>

namespace {

const char *const camera_key = "0 0 5 0 0 0 0 0 0 60 0.1 100\n";

// A white picture saved into render buffer 0 (the particles' sprite), the
// frame cleared after it, and a camera 5 units in front of the origin.
const std::string stage = "gl_panoramic 0\n"
                          "[background]\nstart 0\nend 10\nlayer 1\nsTexture data/white.tga\n"
                          "[saveBuffer]\nstart 0\nend 10\nlayer 2\nparam 0 1 1\n"
                          "[camera]\nstart 0\nend 10\nlayer 3\nparam 0\ncPath data/cam.spl\n";

// Emitter points around (1.5, 0, 0), right of the view's centre.
void write_data(const std::string &dir)
{
    gen_scene scene;
    gen_object o = make_sphere("emitter", 0.2f, 8, 6);
    translate(&o, 1.5f, 0, 0);
    scene.objects.push_back(o);
    write_file(dir + "/data/emitter.3ds", write_3ds(scene));
    write_file(dir + "/data/cam.spl", std::string(camera_key) + camera_key);
    picture_write(dir + "/data/white.tga", 16, 16, [](int, int) { return rgb{255, 255, 255}; });
    picture_write(dir + "/data/photo.tga", 16, 12, [](int x, int y) {
        return (x + y) % 3 ? rgb{x * 15, y * 20, 200} : rgb{10, 10, 10};
    });
    write_file(dir + "/data/trail.spl", "-2 -1 0\n0 1 0\n2 -1 0\n");
    write_file(dir + "/data/bolt.spl", "-2 1 0 2 -1 0 0.3 3 0.3 2\n-2 1 0 2 -1 0 0.3 3 0.3 2\n");
    write_file(dir + "/data/bolt_colour.spl", "0.6 0.7 1\n0.6 0.7 1\n");
    write_file(dir + "/data/place.spl", "0.1 0.1 0.1 0 0 0 0 -1 0\n0.1 0.1 0.1 0 0 0 0 -1 0\n");
}

std::string particle_section(const std::string &update, const std::string &generate = "rate=50;initialParticles=40;")
{
    return "[particleMatrix2]\nstart 0\nend 10\nlayer 10\nparam 0 1\nsM data/emitter.3ds\nsG " + generate + "\nsU " +
           update + "\nsU s=0;\nsU s=0;\nsU s=0;\nsU s=0;\nsP tx=0;ty=0;tz=0;\nsP rx=0;ry=0;rz=0;\nsP sx=1;sy=1;sz=1;\n";
}

std::string play(const std::string &sections, float end)
{
    std::string dir = recording(stage + sections, end);
    write_data(dir);
    run_result r = run({TESSERA_BINARY, "--batch", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
}

} // namespace

TEST(particles, particles_stand_at_their_emitter_in_the_formulas_colour)
{
    const std::string dir = play(particle_section("size=0.05;red=0.1;green=1;blue=0.2;alpha=1;"), 0.2f);
    for (int n : {0, 4}) {
        SCOPED_TRACE(n);
        const picture p = recorded_frame(dir, n);
        long left = 0, right = 0, coloured = 0;
        for (int row = 0; row < p.height; row++)
            for (int x = 0; x < p.width; x++) {
                const rgb c = p.at(x, row);
                if (c.r + c.g + c.b == 0)
                    continue;
                (x < p.width / 2 ? left : right)++;
                // green times the sprite (the saved, compressed white is a little grey)
                coloured += c.g > 120 && c.r * 4 < c.g && c.b * 2 < c.g;
            }
        EXPECT_EQ(left, 0);
        EXPECT_GT(right, 50);
        EXPECT_GT(coloured, right * 9 / 10);
        // (1.5, 0, 0) seen from 5 units through a 60 degree high view.
        const double ndc = 1.5 / 5 / (std::tan(M_PI / 6) * 640 / 480);
        const rgb centre_of_emitter = p.at(320 + (int)(ndc * 320), 240);
        EXPECT_GT(centre_of_emitter.g, 150);
        EXPECT_LT(centre_of_emitter.r * 4, centre_of_emitter.g);
    }
}

TEST(particles, a_production_with_every_kind_records_the_same_bytes_every_time)
{
    const std::string all =
        particle_section("x=px+rand()*0.2-0.1;y=py+age*0.3;size=0.05;red=1;green=rand();blue=0.3;alpha=1-age;"
                         "life=1.5-age;") +
        "[particleTex]\nstart 0\nend 1\nlayer 11\nblend SRC_ALPHA ONE\n"
        "param 0.1 0.05 20 -1 0.5 0 1 0.5 1\nsA data/photo.tga\nsB data/white.tga\n"
        "[pathway]\nstart 0\nend 1\nlayer 12\nparam 20 0.1 0.3 1 0.3\nsA data/white.tga\ncP data/trail.spl\n"
        "[ray]\nstart 0\nend 1\nlayer 13\nparam 1 6\ncS data/bolt.spl\ncC data/bolt_colour.spl\n"
        "[paintex]\nstart 0\nend 1\nlayer 14\nparam 0.2\nsA data/photo.tga\nsB data/white.tga\ncP data/place.spl\n";
    const std::string first = play(all, 0.8f), second = play(all, 0.8f);
    int frames = 0;
    for (int n = 0;; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "/video/%08d.tga", n);
        if (!std::filesystem::exists(first + name))
            break;
        frames++;
        ASSERT_EQ(slurp(first + name), slurp(second + name)) << "frame " << n;
    }
    EXPECT_GE(frames, 19);
    // Something of each kind moves: the frames are not all alike.
    EXPECT_NE(slurp(first + "/video/00000002.tga"), slurp(first + "/video/00000012.tga"));
}
