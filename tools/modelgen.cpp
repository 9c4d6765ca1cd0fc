// Writes the models of the sample production and the benchmarks:
//   modelgen DIR           torus, sphere, cube and plane scenes as 3DS and LWO2
//   modelgen --bench DIR   the benchmark torus (about 61,000 points and
//                          120,000 triangles) as bench_torus.3ds and .lwo
#include "formats/model_writer.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool save(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out) {
        std::fprintf(stderr, "modelgen: cannot write '%s'\n", path.c_str());
        return false;
    }
    return true;
}

bool both(const std::string &base, const gen_scene &scene)
{
    return save(base + ".3ds", write_3ds(scene)) && save(base + ".lwo", write_lwo(scene));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--bench") == 0) {
        gen_scene scene;
        scene.materials = {{"metal", {0.8f, 0.8f, 0.85f}, {1, 1, 1}, 0.6f, 0, "metal.tga"}};
        gen_object torus = make_torus("torus", 1.0f, 0.35f, 248, 246, 0);
        gen_scene lwo = scene;
        lwo.objects = {torus};
        scene.objects = split_for_3ds(torus);
        const std::string dir = argv[2];
        return save(dir + "/bench_torus.3ds", write_3ds(scene)) && save(dir + "/bench_torus.lwo", write_lwo(lwo)) ? 0
                                                                                                                  : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: modelgen DIR | modelgen --bench DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    gen_scene torus;
    torus.materials = {{"gold", {1.0f, 0.75f, 0.2f}, {1, 1, 0.8f}, 0.7f, 0, "checker.bmp"}};
    torus.objects = {make_torus("torus", 1.0f, 0.4f, 48, 24, 0)};
    ok &= both(dir + "/torus", torus);

    // The same torus, thin and wide: a morph target with the same points.
    gen_scene thin = torus;
    thin.objects = {make_torus("torus", 1.4f, 0.12f, 48, 24, 0)};
    ok &= both(dir + "/torus_thin", thin);

    // A wide ring of few points: where the sample production places copies.
    gen_scene dots = torus;
    dots.objects = {make_torus("dots", 1.6f, 0.25f, 20, 3, 0)};
    ok &= both(dir + "/dots", dots);

    gen_scene sphere;
    sphere.materials = {{"sky", {0.3f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f}, 0.3f, 0, "sky.jpg"}};
    sphere.objects = {make_sphere("sphere", 1.0f, 32, 16, 0)};
    ok &= both(dir + "/sphere", sphere);

    gen_scene cube;
    cube.materials = {{"red", {1, 0.1f, 0.1f}, {0, 0, 0}, 0.2f, 0, ""}, {"blue", {0.1f, 0.2f, 1}, {0, 0, 0}, 0.2f, 0, ""}};
    cube.objects = {make_cube("cube", 0.5f, 0, 1)};
    ok &= both(dir + "/cube", cube);

    gen_scene plane;
    plane.materials = {{"glass", {0.8f, 0.9f, 1}, {1, 1, 1}, 0.9f, 0.5f, "logo.tga"}};
    plane.objects = {make_plane("plane", 1.0f, 0)};
    ok &= both(dir + "/plane", plane);

    gen_scene several;
    several.materials = {torus.materials[0], cube.materials[0], cube.materials[1]};
    gen_object ring = make_torus("ring", 1.5f, 0.15f, 64, 12, 0);
    gen_object box = make_cube("box", 0.4f, 1, 2);
    gen_object ball = make_sphere("ball", 0.5f, 16, 8, 2);
    translate(&ball, 0, 1.2f, 0);
    several.objects = {ring, box, ball};
    ok &= both(dir + "/scene", several);
    return ok ? 0 : 1;
}
