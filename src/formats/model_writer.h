// Writes 3D Studio and LightWave (LWO2) files from meshes built by
// parameters (torus, sphere, cube, plane), so that tests, benchmarks and the
// sample production have models whose every number is known.
#pragma once

#include <array>
#include <string>
#include <vector>

struct gen_material {
    std::string name;
    std::array<float, 3> diffuse{0.7f, 0.7f, 0.7f};
    std::array<float, 3> specular{0, 0, 0};
    float shininess = 0.25f;    // 0..1
    float transparency = 0;     // 0..1 (3DS only: LWO2 surfaces are written opaque)
    std::string map;            // texture map file name; empty for none
};

// Positions are the engine's (Y up); the 3DS writer turns them Z up.
struct gen_object {
    std::string name;
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 2>> uvs;   // one per point, or empty
    std::vector<std::vector<int>> polygons;  // point indices in winding order
    std::vector<int> polygon_material;       // index into the scene's materials, -1 for none
};

struct gen_scene {
    std::vector<gen_material> materials;
    std::vector<gen_object> objects;
};

// Triangles and quads (split into two triangles for 3DS), with u running
// around the ring and v around the tube.
gen_object make_torus(const std::string &name, float major, float minor, int segments, int sides, int material = -1);
gen_object make_sphere(const std::string &name, float radius, int slices, int stacks, int material = -1);
// Six quads of four points each; the first three sides take material a, the
// others b.
gen_object make_cube(const std::string &name, float half, int a, int b);
// One quad in the plane z = 0 facing +z, from (-half, -half) to (half, half).
gen_object make_plane(const std::string &name, float half, int material);

// Moves every point.
void translate(gen_object *o, float x, float y, float z);
// An object of more than 65535 faces in 3DS terms (triangles) is split into
// several, each with the points its faces use, so that the 16-bit counts of
// the format can hold it.
std::vector<gen_object> split_for_3ds(const gen_object &o);

// The file's bytes. 3DS: polygons are fanned into triangles; LWO2: written
// as they are, one layer per object.
std::string write_3ds(const gen_scene &scene);
std::string write_lwo(const gen_scene &scene);
