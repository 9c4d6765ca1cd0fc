// Particle, path, ray and paint sections driven frame by frame in a window:
// how many particles are born for given rates and steps, what the formulas
// read and write, the live-particle limit, the sprites a trail lays at given
// times, the lines a ray draws (read back through GL feedback), and pixels of
// exploded and painted pictures.
#include "core/demo.h"
#include "core/script.h"
#include "core/section.h"
#include "gfx/rtt.h"
#include "gfx/texture.h"
#include "gfx/video.h"
#include "kernel_fixture.h"
#include "formats/model_writer.h"
#include "models/model.h"
#include "models/vecmath.h"
#include "picture.h"
#include "sections/particles.h"
#include "sections/paths.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>

namespace {

class particles : public window_test {
protected:
    std::string dir;

    void SetUp() override
    {
        window_test::SetUp();
        ASSERT_TRUE(open_window(160, 120));
        dir = temp_dir();
        // One emitter point at (1, 2, 3), written as a triangle of three
        // copies of it, and a second model with no faces or points.
        gen_scene point;
        point.objects.push_back({"point", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {}, {{0, 1, 2}}, {-1}});
        write_file(dir + "/point.3ds", write_3ds(point));
        gen_scene empty;
        empty.objects.push_back({"empty", {}, {}, {}, {}});
        write_file(dir + "/empty.3ds", write_3ds(empty));
        picture_write(dir + "/white.tga", 8, 8, [](int, int) { return rgb{255, 255, 255}; });
        rand_seed(0, 0);
    }

    // Parses one section (paths are taken from the scratch directory),
    // binds its splines and loads it; its messages are returned.
    section *load(const std::string &script, captured *messages = nullptr)
    {
        std::string text = script;
        for (size_t at; (at = text.find("@/")) != std::string::npos;)
            text.replace(at, 1, dir);
        capture([&] { script_parse(text.c_str(), "t.kvx"); });
        section *s = demo_state.section_list;
        captured c = capture([&] {
            splines_bind(s);
            call(s, &section_type::load);
        });
        if (messages)
            *messages = c;
        return s;
    }

    // One frame of the section at `run_time` after a step of `step` seconds.
    static captured frame(section *s, float run_time, float step)
    {
        s->run_time = run_time;
        demo_state.time_step = step;
        return capture([&] {
            call(s, &section_type::advance);
            call(s, &section_type::run);
        });
    }

    // Identity projection and modelview: the viewport spans -1..1.
    static void flat_view()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glEnable(GL_TEXTURE_2D);
    }

    // Render buffer 0 holds a white picture (the particles' sprite).
    static void white_sprite()
    {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        tex_bind(rtt_buffer[0]);
        screen_copy();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    static rgb pixel(float x, float y)   // viewport coordinates -1..1
    {
        const screen_viewport_t &v = screen_viewport;
        unsigned char p[3];
        glReadPixels(v.x + (int)((x + 1) / 2 * (float)(v.width - 1)), v.y + (int)((y + 1) / 2 * (float)(v.height - 1)),
                     1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
};

std::string particle_section(const std::string &generate, const std::string &update, const char *params = "0 1",
                             const char *model = "@/point.3ds")
{
    return std::string("[particleMatrix2]\nstart 0\nend 100\nparam ") + params + "\nsM " + model + "\nsG " + generate +
           "\nsU " + update + "\nsU k1=0;\nsU k2=0;\nsU k3=0;\nsU k4=0;\nsP tx=0;ty=0;tz=0;\nsP rx=0;ry=0;rz=0;\nsP sx=1;sy=1;sz=1;\n";
}

TEST_F(particles, births_follow_the_initial_count_the_rate_and_the_carry)
{
    struct row {
        const char *what, *generate;
        float step;
        std::vector<size_t> counts;   // after each frame; the first frame takes initialParticles
    } rows[] = {
        {"initial then 10 a second at 1/64 s", "rate=10;initialParticles=100;", 1.0f / 64,
         {100, 100, 100, 100, 100, 100, 100, 101, 101, 101, 101, 101, 101, 102}},
        {"fractions carried", "rate=3;initialParticles=0;", 0.125f, {0, 0, 0, 1, 1, 1, 2, 2, 3}},
        {"fractional initial count", "rate=2;initialParticles=2.5;", 0.25f, {2, 3, 3, 4, 4, 5}},
        {"paused", "rate=1000;initialParticles=5;", 0, {5, 5, 5, 5}},
        {"negative rate", "rate=-50;initialParticles=4;", 0.25f, {4, 4, 4}},
        {"no formula outputs", "a=1;", 0.5f, {0, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        section *s = load(particle_section(r.generate, "red=1;"));
        auto *d = static_cast<particle_system_vars *>(s->vars);
        ASSERT_NE(d, nullptr);
        call(s, &section_type::init);
        float t = 0;
        std::vector<size_t> counts;
        for (size_t i = 0; i < r.counts.size(); i++) {
            frame(s, t, i ? r.step : 0);
            counts.push_back(d->particles.size());
            t += r.step;
        }
        EXPECT_EQ(counts, r.counts);
        // init starts again from nothing and the initial count.
        call(s, &section_type::init);
        EXPECT_TRUE(d->particles.empty());
        frame(s, 0, 0);
        EXPECT_EQ(d->particles.size(), r.counts[0]);
        call(s, &section_type::end);
        EXPECT_TRUE(d->particles.empty());
        section_release(s);
    }
}

TEST_F(particles, the_update_formula_reads_and_writes_particles_by_name)
{
    section *s = load(particle_section("rate=1000;initialParticles=3;",
                                       "x=px+1;y=py0*2;red=n;green=count;blue=age;alpha=r;life=1-age;"));
    auto *d = static_cast<particle_system_vars *>(s->vars);
    ASSERT_NE(d, nullptr);
    call(s, &section_type::init);
    frame(s, 0, 0);
    ASSERT_EQ(d->particles.size(), 3u);
    for (size_t n = 0; n < 3; n++) {
        const particle &p = d->particles[n];
        SCOPED_TRACE(n);
        EXPECT_DOUBLE_EQ(p.x0, 1);
        EXPECT_DOUBLE_EQ(p.x, 2);
        EXPECT_DOUBLE_EQ(p.y, 4);
        EXPECT_DOUBLE_EQ(p.z, 3);   // never named: kept
        EXPECT_DOUBLE_EQ(p.size, 1);
        EXPECT_DOUBLE_EQ(p.red, (double)n);
        EXPECT_DOUBLE_EQ(p.green, 3);
        EXPECT_DOUBLE_EQ(p.blue, 0);
        EXPECT_NEAR(p.alpha, std::sqrt(1.0 + 4 + 9), 1e-12);   // distance before the move
        EXPECT_DOUBLE_EQ(p.life, 1);
    }
    // Paused: nothing is born, but the particles keep moving and ageing.
    frame(s, 0.5f, 0);
    ASSERT_EQ(d->particles.size(), 3u);
    EXPECT_DOUBLE_EQ(d->particles[0].x, 3);
    EXPECT_DOUBLE_EQ(d->particles[0].blue, 0.5);
    EXPECT_DOUBLE_EQ(d->particles[0].life, 0.5);
    // Dead particles stay in the list, neither updated nor counted out.
    frame(s, 1.5f, 0);
    EXPECT_DOUBLE_EQ(d->particles[0].life, -0.5);
    EXPECT_DOUBLE_EQ(d->particles[0].x, 4);
    frame(s, 2, 0);
    EXPECT_DOUBLE_EQ(d->particles[0].x, 4);
    EXPECT_DOUBLE_EQ(d->particles[0].life, -0.5);
    section_release(s);
}

// 600 particles run in chunks of 256: at first every chunk lives whole (the
// formula runs over the particle arrays in place, x written over the px it
// reads); a third then die, and the live ones of every chunk are gathered
// and put back. Each particle ends as its own evaluations would leave it,
// the dead untouched; a division by zero at one particle is reported once a
// frame and spares the others.
TEST_F(particles, chunks_whole_or_gathered_give_each_particle_its_own_update)
{
    section *s = load(particle_section("initialParticles=600;",
                                       "x=px+0.5;y=py0*n;z=pz+age;red=r;green=count;life=mod(n,3)-1;"));
    auto *d = static_cast<particle_system_vars *>(s->vars);
    ASSERT_NE(d, nullptr);
    call(s, &section_type::init);
    frame(s, 0, 0);
    ASSERT_EQ(d->particles.size(), 600u);
    std::vector<uint32_t> dead;
    for (uint32_t n = 0; n < 600; n++) {
        const particle p = d->particles[n];
        SCOPED_TRACE(n);
        ASSERT_DOUBLE_EQ(p.x, 1.5);
        ASSERT_DOUBLE_EQ(p.y, 2.0 * n);
        ASSERT_DOUBLE_EQ(p.z, 3);
        ASSERT_DOUBLE_EQ(p.red, std::sqrt(1.0 + 4 + 9));
        ASSERT_DOUBLE_EQ(p.green, 600);
        ASSERT_DOUBLE_EQ(p.life, (double)(n % 3) - 1);
        if (n % 3 == 0)
            dead.push_back(n);
    }
    EXPECT_EQ(d->dead, dead);
    frame(s, 0.5f, 0);
    for (uint32_t n = 0; n < 600; n++) {
        const particle p = d->particles[n];
        SCOPED_TRACE(n);
        const bool lives = n % 3 != 0;
        ASSERT_DOUBLE_EQ(p.x, lives ? 2 : 1.5);
        ASSERT_DOUBLE_EQ(p.y, 2.0 * n);
        ASSERT_DOUBLE_EQ(p.z, lives ? 3.5 : 3);
        ASSERT_DOUBLE_EQ(p.red, lives ? std::sqrt(1.5 * 1.5 + 4.0 * n * n + 9) : std::sqrt(1.0 + 4 + 9));
        ASSERT_DOUBLE_EQ(p.life, (double)(n % 3) - 1);
    }
    EXPECT_EQ(d->dead, dead);   // the dead are not counted again
    section_release(s);

    s = load(particle_section("initialParticles=600;", "x=px+1/(n-300);life=1;"));
    d = static_cast<particle_system_vars *>(s->vars);
    ASSERT_NE(d, nullptr);
    call(s, &section_type::init);
    const captured c = frame(s, 0, 0);
    const std::vector<std::string> errors = error_lines(c.err);
    ASSERT_EQ(errors.size(), 1u) << c.err;
    EXPECT_NE(errors[0].find("particles_update: Expression evaluation Error"), std::string::npos) << errors[0];
    for (uint32_t n : {0u, 255u, 256u, 299u, 301u, 511u, 512u, 599u})
        EXPECT_DOUBLE_EQ(d->particles[n].x, 1 + 1.0 / ((double)n - 300)) << n;
    section_release(s);
}

// Whole chunks run several at a time, with a gathered chunk between two
// runs: particles born at two times (ages differ), half of the second
// chunk's dying over two frames. Each particle's age reaches its own
// update (z adds it up, blue keeps the last), the dead keep what their
// last update left and are listed once, in the order they died.
TEST_F(particles, runs_of_whole_chunks_around_a_gathered_one_give_each_particle_its_own_age)
{
    section *s = load(particle_section("rate=600;initialParticles=300;",
                                       "z=pz+age;blue=age;life=1-2*below(abs(n-383.5),128)*below(mod(n,2),0.5);"));
    auto *d = static_cast<particle_system_vars *>(s->vars);
    ASSERT_NE(d, nullptr);
    call(s, &section_type::init);
    frame(s, 0, 0);       // 300 born; the even ones from 256 die
    frame(s, 0.5f, 0.5f); // 300 more born; the even ones from 300 to 511 die
    frame(s, 1, 0);       // chunk 0 and 2 whole, chunk 1 gathered
    ASSERT_EQ(d->particles.size(), 600u);
    std::vector<uint32_t> dead;
    for (uint32_t n = 256; n < 512; n += 2)
        dead.push_back(n);
    EXPECT_EQ(d->dead, dead);
    for (uint32_t n = 0; n < 600; n++) {
        SCOPED_TRACE(n);
        const particle p = d->particles[n];
        const bool early = n < 300, dies = n >= 256 && n < 512 && n % 2 == 0;
        double z, blue;
        if (dies) {
            z = p.z0;   // updated once, at age 0
            blue = 0;
        } else {
            z = early ? p.z0 + 0 + 0.5 + 1 : p.z0 + 0 + 0.5;
            blue = early ? 1 : 0.5;
        }
        ASSERT_DOUBLE_EQ(p.z, z);
        ASSERT_DOUBLE_EQ(p.blue, blue);
        ASSERT_DOUBLE_EQ(p.life, dies ? -1 : 1);
    }
    section_release(s);
}

TEST_F(particles, a_particle_of_life_zero_is_updated_but_not_drawn)
{
    struct row {
        const char *life;
        bool drawn;
    } rows[] = {{"life=0.5;", true}, {"life=0;", false}, {"life=-1;", false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.life);
        // The emitter point is moved to the centre and coloured by the formula.
        section *s = load(particle_section("initialParticles=1;",
                                           std::string("x=0;y=0;z=0;size=0.3;red=0;green=1;blue=0;alpha=1;") + r.life));
        ASSERT_NE(s->vars, nullptr);
        flat_view();
        white_sprite();
        call(s, &section_type::init);
        frame(s, 0, 0);
        const rgb centre = pixel(0, 0), corner = pixel(0.9f, 0.9f);
        EXPECT_EQ(corner.g, 0);
        if (r.drawn) {
            EXPECT_EQ(centre.r, 0);
            EXPECT_EQ(centre.g, 255);
        } else {
            EXPECT_EQ(centre.g, 0);
        }
        section_release(s);
    }
}

TEST_F(particles, a_particle_system_stops_growing_at_its_limit)
{
    // Everything after the eleventh particle dies in its first update.
    section *s = load(particle_section("rate=100000000;initialParticles=5000000;", "life=1-n/10;"));
    auto *d = static_cast<particle_system_vars *>(s->vars);
    ASSERT_NE(d, nullptr);
    call(s, &section_type::init);
    std::string err = frame(s, 0, 0).err;
    EXPECT_EQ(d->particles.size(), PARTICLE_MAX);
    // Births now take the places of the dead; the list never grows.
    err += frame(s, 0.01f, 0.01f).err;
    EXPECT_EQ(d->particles.size(), PARTICLE_MAX);
    EXPECT_DOUBLE_EQ(d->particles[d->particles.size() - 1].birth, 0.01f);
    err += frame(s, 0.02f, 0.01f).err;
    EXPECT_EQ(d->particles.size(), PARTICLE_MAX);
    size_t warnings = 0;
    for (size_t at = 0; (at = err.find("live particles", at)) != std::string::npos; at++)
        warnings++;
    EXPECT_EQ(warnings, 1u) << err;
    section_release(s);
}

TEST_F(particles, load_messages)
{
    write_file(dir + "/path.spl", "0 0 0\n1 1 1\n");
    struct row {
        const char *script, *message;
    } rows[] = {
        {"[particleMatrix2]\nstart 0\nend 1\n", "at least 1 param needed"},
        {"[particleMatrix2]\nstart 0\nend 1\nparam 0\nsA a\n", "10 strings needed"},
        {"[particleMatrix2]\nstart 0\nend 1\nparam 0\nsM @/none.3ds\nsG a=1;\nsU ;\nsU ;\nsU ;\nsU ;\nsU ;\nsP ;\nsP ;\nsP ;\n",
         "particleMatrix2: Error loading "},
        {"[particleMatrix2]\nstart 0\nend 1\nparam 0\nsM @/empty.3ds\nsG a=1;\nsU ;\nsU ;\nsU ;\nsU ;\nsU ;\nsP ;\nsP ;\nsP ;\n",
         "has no vertices to emit particles from"},
        {"[particleMatrix2]\nstart 0\nend 1\nparam 10\nsM @/point.3ds\nsG a=1;\nsU ;\nsU ;\nsU ;\nsU ;\nsU ;\nsP ;\nsP ;\nsP ;\n",
         "particleMatrix2: sprite buffer 10 outside 0..9"},
        {"[particleTex]\nstart 0\nend 1\nparam 1 1 1 0 0 0 1 1\nsA @/white.tga\nsB @/white.tga\n", "9 params needed"},
        {"[particleTex]\nstart 0\nend 1\nparam 1 1 1 0 0 0 1 1 1\nsA @/white.tga\n", "2 strings needed"},
        {"[pathway]\nstart 0\nend 1\nparam 1 1 1 1\nsA @/white.tga\ncP @/path.spl\n", "5 params needed"},
        {"[pathway]\nstart 0\nend 1\nparam 1 1 1 1 1\ncP @/path.spl\n", "1 string needed"},
        {"[pathway]\nstart 0\nend 1\nparam 1 1 1 1 1\nsA @/white.tga\n", "1 spline needed"},
        {"[pathway]\nstart 0\nend 1\nparam 0 1 1 1 1\nsA @/white.tga\ncP @/path.spl\n",
         "pathway: sprites per second must be above 0"},
        {"[ray]\nstart 0\nend 1\nparam 1\ncA @/path.spl\ncB @/path.spl\n", "2 params needed"},
        {"[ray]\nstart 0\nend 1\nparam 1 4\ncA @/path.spl\n", "2 splines needed"},
        {"[ray]\nstart 0\nend 1\nparam 1 0\ncA @/path.spl\ncB @/path.spl\n", "ray: segments per ray must lie in 1..100000"},
        {"[paintex]\nstart 0\nend 1\nparam 1 2\nsA @/white.tga\nsB @/white.tga\ncP @/path.spl\n", "1 param needed"},
        {"[paintex]\nstart 0\nend 1\nparam 1\nsA @/white.tga\ncP @/path.spl\n", "2 strings needed"},
        {"[paintex]\nstart 0\nend 1\nparam 1\nsA @/white.tga\nsB @/white.tga\n", "1 spline needed"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.script);
        captured c;
        section *s = load(r.script, &c);
        EXPECT_EQ(s->vars, nullptr);
        const std::vector<std::string> errors = error_lines(c.err);
        ASSERT_EQ(errors.size(), 1u) << c.err;
        EXPECT_NE(errors[0].find(r.message), std::string::npos) << errors[0];
    }

    // A formula that does not compile is reported once, at load; the
    // section runs on without it.
    captured c;
    section *s = load(particle_section("initialParticles=2;", "x=(px;"), &c);
    ASSERT_NE(s->vars, nullptr);
    call(s, &section_type::init);
    std::string err = c.err;
    for (int i = 0; i < 3; i++)
        err += frame(s, (float)i, 0.5f).err;
    EXPECT_EQ(error_lines(err).size(), 1u) << err;
    EXPECT_EQ(static_cast<particle_system_vars *>(s->vars)->particles.size(), 2u);
}

TEST_F(particles, a_trail_lays_each_sprite_when_its_time_comes)
{
    // From (0, 0, 0) through (5, 1, 0) to (10, 0, 0) over the section's 10 seconds.
    write_file(dir + "/line.spl", "0 0 0\n5 1 0\n10 0 0\n");
    section *s = load("[pathway]\nstart 0\nend 10\nparam 5 0.1 1 1 1\nsA @/white.tga\ncP @/line.spl\n");
    auto *d = static_cast<pathway_vars *>(s->vars);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->set.items.size(), 50u);
    struct row {
        float now;
        int active;
    } rows[] = {{-0.1f, 0}, {0, 1}, {0.19f, 1}, {0.2f, 2}, {2.1f, 11}, {9.79f, 49}, {10, 50}, {25, 50}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.now);
        call(s, &section_type::init);
        demo_state.current_section = s;
        pathway_emit(d, r.now);
        demo_state.current_section = nullptr;
        int active = 0;
        for (const sprite_item &it : d->set.items)
            active += it.active;
        EXPECT_EQ(active, r.active);
        // Each at the path's place at its own time, not at the time now.
        for (int i = 0; i < active; i++) {
            float at[3];
            spline_interpolate(s->splines[0].get(), at, (float)i / 5);
            EXPECT_NEAR(d->set.items[(size_t)i].position[0], at[0], 1e-4) << i;
        }
    }

    // Fresh accelerations at every init, in steps of 0.002 within +-0.198.
    call(s, &section_type::init);
    bool differ = false;
    for (const sprite_item &it : d->set.items)
        for (float a : it.acceleration) {
            const float steps = a / 0.002f;
            EXPECT_NEAR(steps, std::round(steps), 1e-3);
            EXPECT_LE(std::fabs(a), 0.1981f);
            differ = differ || a != d->set.items[0].acceleration[0];
        }
    EXPECT_TRUE(differ);
    section_release(s);
}

TEST_F(particles, sprites_move_age_and_fade)
{
    sprite_set set;
    sprite_set_new(&set, 2, 1);
    sprite_item &a = set.items[0];
    a.active = 1;
    a.velocity[0] = 1;
    a.acceleration[0] = 2;
    a.life = 2;
    a.tint[3] = 1;
    set.items[1].life = 5;   // inactive: left alone
    sprite_set_update(0.5f, &set);
    EXPECT_FLOAT_EQ(a.position[0], 0.5f);   // the velocity from before the step
    EXPECT_FLOAT_EQ(a.velocity[0], 2);
    EXPECT_FLOAT_EQ(a.life, 1.5f);
    EXPECT_FLOAT_EQ(a.tint[3], 1 - 0.5f / 1.5f);   // with the new life
    EXPECT_FLOAT_EQ(set.items[1].life, 5);
    sprite_set_update(2, &set);
    EXPECT_EQ(a.active, 0);
    EXPECT_FLOAT_EQ(a.life, -0.5f);
}

TEST_F(particles, ray_glow_passes)
{
    struct row {
        float width;
        std::vector<std::pair<float, float>> passes;
    } rows[] = {
        {2.5f, {{2.5f, 0.4f}, {1.5f, 0.8f}, {0.5f, 1.2f}}},
        {1, {{1, 1}}},
        {2, {{2, 0.5f}, {1, 1}}},
        {0, {}},
        {-3, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.width);
        std::vector<std::pair<float, float>> got;
        for (const ray_pass &p : ray_passes(r.width))
            got.emplace_back(p.width, p.alpha);
        ASSERT_EQ(got.size(), r.passes.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_FLOAT_EQ(got[i].first, r.passes[i].first);
            EXPECT_FLOAT_EQ(got[i].second, r.passes[i].second);
        }
    }
    EXPECT_EQ(ray_passes(1e9f).size(), (size_t)RAY_MAX_WIDTH);
}

// The lines of one ray frame as GL feedback returns them: two window-space
// points and the alpha of each line.
struct fed_line {
    float x0, y0, x1, y1, alpha;
};

std::vector<fed_line> feedback_lines(const std::function<void()> &draw)
{
    std::vector<float> buffer(1 << 16);
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const int n = glRenderMode(GL_RENDER);
    std::vector<fed_line> lines;
    for (int i = 0; i < n;) {
        const int token = (int)buffer[(size_t)i];
        if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            const float *v = &buffer[(size_t)i + 1];   // x y z r g b a, twice
            lines.push_back({v[0], v[1], v[7], v[8], v[6]});
            i += 15;
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i += 2;
        } else {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
    }
    return lines;
}

TEST_F(particles, a_pinned_ray_always_ends_at_its_end)
{
    // From (-0.3, 0) to (0.3, 0) with a large jitter, refilled every frame,
    // 2.5 wide, one ray of 4 segments (never leaving the view).
    write_file(dir + "/shape.spl", "-0.3 0 0 0.3 0 0 0.15 2.5 1 1\n-0.3 0 0 0.3 0 0 0.15 2.5 1 1\n");
    write_file(dir + "/colour.spl", "1 0.5 0.25\n1 0.5 0.25\n");
    const screen_viewport_t &v = screen_viewport;
    const float end_x = (float)v.x + 0.65f * (float)v.width, end_y = (float)v.y + 0.5f * (float)v.height;
    for (int pinned : {1, 0}) {
        SCOPED_TRACE(pinned);
        section *s = load("[ray]\nstart 0\nend 10\nparam " + std::to_string(pinned) +
                          " 4\ncS @/shape.spl\ncC @/colour.spl\n");
        ASSERT_NE(s->vars, nullptr);
        flat_view();
        int ends_there = 0;
        for (int f = 0; f < 6; f++) {
            const std::vector<fed_line> lines = feedback_lines([&] { frame(s, 0.1f * (float)f, 0.1f); });
            ASSERT_EQ(lines.size(), 12u);   // 4 segments, 3 glow passes each
            for (size_t i = 0; i < lines.size(); i++)
                EXPECT_FLOAT_EQ(lines[i].alpha, std::min(1.0f, 0.4f * (float)(i % 3 + 1))) << i;
            for (size_t i = 3; i < lines.size(); i++)   // the segments join
                EXPECT_FLOAT_EQ(lines[i].x0, lines[i - 3].x1);
            EXPECT_NEAR(lines[0].x0, (float)v.x + 0.35f * (float)v.width, 0.01f);   // the start is not jittered
            const fed_line &last = lines.back();
            ends_there += std::fabs(last.x1 - end_x) < 0.01f && std::fabs(last.y1 - end_y) < 0.01f;
        }
        EXPECT_EQ(ends_there, pinned ? 6 : 0);
        section_release(s);
    }
}

TEST_F(particles, a_ray_draws_six_random_numbers_a_segment_at_load)
{
    // Sections loaded after a ray see the generator where the ray left it.
    write_file(dir + "/shape.spl", "0 0 0 1 0 0 0.1 1 0 1\n");
    write_file(dir + "/colour.spl", "1 1 1\n");
    for (int segments : {1, 7, 250}) {
        SCOPED_TRACE(segments);
        rand_seed(5, 9);
        for (int i = 0; i < 6 * segments; i++)
            rand_next();
        const uint32_t next = rand_next();
        rand_seed(5, 9);
        section *s = load("[ray]\nstart 0\nend 10\nparam 0 " + std::to_string(segments) +
                          "\ncS @/shape.spl\ncC @/colour.spl\n");
        ASSERT_NE(s->vars, nullptr);
        EXPECT_EQ(rand_next(), next);
        section_release(s);
    }
}

TEST_F(particles, exploded_pixels_meet_at_their_places_at_the_end)
{
    // Three of sixteen pixels are bright (mean above 50).
    picture_write(dir + "/four.tga", 4, 4, [](int x, int y) {
        if (x == 0 && y == 0)
            return rgb{255, 0, 0};
        if (x == 3 && y == 1)
            return rgb{0, 255, 0};
        if (x == 2 && y == 3)
            return rgb{60, 60, 60};
        return rgb{50, 50, 51};
    });
    // Scale 0.4 and sprite size 0.1 in the flat view; settling (param 8 = 1).
    auto script = [](int spread) {
        return "[particleTex]\nstart 0\nend 2\nparam 0.4 0.1 " + std::to_string(spread) +
               " 0 0 0 1 1 1\nsA @/four.tga\nsB @/white.tga\n";
    };
    section *scattered = load(script(3));
    section *still = load(script(0));
    auto *d = static_cast<image_particle_vars *>(scattered->vars);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->particles.size(), 3u);
    const int places[3][2] = {{0}, {3, 1}, {2, 3}};   // column, row
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(d->particles[(size_t)i].column, places[i][0]);
        EXPECT_EQ(d->particles[(size_t)i].row, places[i][1]);
        for (float o : {d->particles[(size_t)i].dx, d->particles[(size_t)i].dy, d->particles[(size_t)i].dz})
            EXPECT_TRUE(o == std::round(o) && std::fabs(o) < 3) << o;
    }
    EXPECT_EQ(d->particles[0].colour[0], 255);
    EXPECT_EQ(d->particles[1].colour[1], 255);

    auto draw = [&](section *s, float t) {
        flat_view();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frame(s, t, 0.04f);
        std::string pixels((size_t)screen_viewport.width * (size_t)screen_viewport.height * 3, '\0');
        glReadPixels(screen_viewport.x, screen_viewport.y, screen_viewport.width, screen_viewport.height, GL_RGB,
                     GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    const std::string settled = draw(still, 1);
    EXPECT_NE(draw(scattered, 1), settled);
    EXPECT_EQ(draw(scattered, 2), settled);
    for (const image_particle &p : d->particles) {
        EXPECT_FLOAT_EQ(p.x, (float)p.row * 0.4f - 0.8f);
        EXPECT_FLOAT_EQ(p.y, (float)p.column * 0.4f - 0.8f);
        EXPECT_FLOAT_EQ(p.z, 0);
    }
    // Row 0 is at the top, columns run left to right: row r, column c sits
    // at (0.4 c - 0.8, 0.8 - 0.4 r).
    flat_view();
    glClear(GL_COLOR_BUFFER_BIT);
    frame(still, 1, 0);
    const rgb red = pixel(-0.8f, 0.8f), green = pixel(0.4f, 0.4f), grey = pixel(0, -0.4f);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 40);
    EXPECT_GT(green.g, 200);
    EXPECT_LT(green.r, 40);
    EXPECT_NEAR(grey.r, 60, 12);
    EXPECT_EQ(pixel(0.8f, 0.8f).r + pixel(0.8f, 0.8f).g, 0);   // a dim pixel makes no sprite
}

TEST_F(particles, paint_at_half_time_shows_the_left_half_under_a_brush_of_the_middle_column)
{
    // Columns of distinct colours, eight wide; scaled to fill the viewport.
    picture_write(dir + "/columns.tga", 8, 8,
                  [](int x, int) { return rgb{x * 30, 255 - x * 30, 100}; });
    write_file(dir + "/place.spl", "0.25 0.25 1 0 0 0 0 0 0\n0.25 0.25 1 0 0 0 0 0 0\n");
    section *s = load("[paintex]\nstart 0\nend 2\nparam 0.01\nsA @/columns.tga\nsB @/white.tga\ncP @/place.spl\n");
    auto *d = static_cast<paint_vars *>(s->vars);
    ASSERT_NE(d, nullptr);
    call(s, &section_type::init);
    flat_view();
    glClear(GL_COLOR_BUFFER_BIT);
    frame(s, 1, 0.04f);
    // Left half painted (a picture column there), right half untouched.
    const rgb left = pixel(-0.6f, 0.1f);
    EXPECT_NEAR(left.r, 30, 12);
    EXPECT_NEAR(left.g, 225, 12);
    EXPECT_EQ(pixel(0.5f, 0.1f).g, 0);
    EXPECT_EQ(pixel(0.9f, -0.5f).g, 0);
    // The brush: one sprite per row on the edge, in column 4's colour.
    ASSERT_EQ(d->set.items.size(), 8u);
    for (const sprite_item &it : d->set.items) {
        EXPECT_FLOAT_EQ(it.position[0], 0);
        EXPECT_NEAR(it.tint[0], 120 / 255.0f, 0.02f);
        EXPECT_NEAR(it.tint[1], 135 / 255.0f, 0.02f);
        EXPECT_FLOAT_EQ(it.tint[3], 0.3f);
    }
    EXPECT_FLOAT_EQ(d->set.items[0].position[1], 4);
    EXPECT_FLOAT_EQ(d->set.items[7].position[1], -3);
    section_release(s);
}

TEST_F(particles, sections_give_back_what_they_hold)
{
    write_file(dir + "/path.spl", "0 0 0 0 0 0 0 0 0 1\n1 1 1 0 0 0 0 0 0 1\n");
    picture_write(dir + "/other.tga", 4, 4, [](int, int) { return rgb{200, 200, 200}; });
    struct row {
        const char *script;
        int slots;
    } rows[] = {
        {"[particleMatrix2]\nstart 0\nend 1\nparam 0\nsM @/point.3ds\nsG initialParticles=5;\nsU ;\nsU ;\nsU ;\nsU ;\n"
         "sU ;\nsP ;\nsP ;\nsP ;\n",
         0},
        {"[particleTex]\nstart 0\nend 1\nparam 1 1 1 0 0 0 1 1 1\nsA @/white.tga\nsB @/other.tga\n", 2},
        {"[pathway]\nstart 0\nend 1\nparam 5 1 1 1 1\nsA @/white.tga\ncP @/path.spl\n", 1},
        {"[ray]\nstart 0\nend 1\nparam 1 4\ncA @/path.spl\ncB @/path.spl\n", 0},
        {"[paintex]\nstart 0\nend 1\nparam 1\nsA @/white.tga\nsB @/other.tga\ncP @/path.spl\n", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.script);
        const int slots = tex_slots_used();
        section *s = load(r.script);
        ASSERT_NE(s->vars, nullptr);
        EXPECT_EQ(tex_slots_used(), slots + r.slots);
        // The emitter (held by the model cache as well) loses its user.
        model *emitter = s->type == section_type_find("particleMatrix2")
                             ? static_cast<particle_system_vars *>(s->vars)->emitter.get()
                             : nullptr;
        const int users = emitter ? emitter->refs : 0;
        call(s, &section_type::init);
        flat_view();
        frame(s, 0.5f, 0.04f);
        call(s, &section_type::end);
        section_release(s);
        EXPECT_EQ(s->vars, nullptr);
        EXPECT_EQ(tex_slots_used(), slots);
        if (emitter) {
            EXPECT_EQ(emitter->refs, users - 1);
        }
    }
}

} // namespace
