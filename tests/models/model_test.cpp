// The model readers, normals and tangents, the transparent split and the
// scene cache, on generated files and on small files built byte by byte.
#include "models/model.h"

#include "kernel_fixture.h"
#include "formats/model_writer.h"

#include <cmath>
#include <cstring>

namespace {

// --- hand-built 3DS chunks -------------------------------------------------------------

std::string le16(unsigned v) { return {(char)(v & 0xFF), (char)(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string lef(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return le32(b);
}
std::string ch(unsigned id, const std::string &body) { return le16(id) + le32((uint32_t)(6 + body.size())) + body; }
std::string str(const std::string &s) { return s + std::string(1, '\0'); }
std::string main3ds(const std::string &editor) { return ch(0x4D4D, ch(0x3D3D, editor)); }

std::string vertices(std::initializer_list<std::array<float, 3>> file_xyz)
{
    std::string v = le16((unsigned)file_xyz.size());
    for (const auto &p : file_xyz)
        v += lef(p[0]) + lef(p[1]) + lef(p[2]);
    return ch(0x4110, v);
}

std::string faces(std::initializer_list<std::array<unsigned, 3>> abc, const std::string &inside = "")
{
    std::string f = le16((unsigned)abc.size());
    for (const auto &t : abc)
        f += le16(t[0]) + le16(t[1]) + le16(t[2]) + le16(0);
    return ch(0x4120, f + inside);
}

std::string uvs(std::initializer_list<std::array<float, 2>> list)
{
    std::string u = le16((unsigned)list.size());
    for (const auto &t : list)
        u += lef(t[0]) + lef(t[1]);
    return ch(0x4140, u);
}

std::string group(const std::string &name, std::initializer_list<unsigned> list)
{
    std::string g = str(name) + le16((unsigned)list.size());
    for (unsigned f : list)
        g += le16(f);
    return ch(0x4130, g);
}

std::string object(const std::string &name, const std::string &mesh) { return ch(0x4000, str(name) + ch(0x4100, mesh)); }

std::unique_ptr<model> read(const std::string &bytes, std::string *problem = nullptr,
                            std::vector<std::string> *warnings = nullptr)
{
    std::string p;
    std::vector<std::string> w;
    auto m = model_from_bytes(bytes.data(), bytes.size(), problem ? problem : &p, warnings ? warnings : &w);
    return m;
}

void expect_vec(const float *v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v[0], x, eps);
    EXPECT_NEAR(v[1], y, eps);
    EXPECT_NEAR(v[2], z, eps);
}

const material *material_named(const model &m, const char *name)
{
    for (const material *mat = m.materials; mat; mat = mat->next)
        if (mat->name == name)
            return mat;
    return nullptr;
}

// --- generated scenes, both formats -----------------------------------------------------

TEST(model_read, generated_scenes_in_both_formats)
{
    gen_scene cube, plane, several;
    cube.materials = {{"red", {1, 0, 0}, {0, 0, 0}, 0.25f, 0, ""}, {"blue", {0, 0, 1}, {0, 0, 0}, 0.25f, 0, ""}};
    cube.objects = {make_cube("cube", 0.5f, 0, 1)};
    plane.materials = {{"glass", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0.5f, 0.5f, "glass.tga"}};
    plane.objects = {make_plane("plane", 1, 0)};
    several.materials = {{"a", {1, 1, 1}, {0, 0, 0}, 0.25f, 0, ""}};
    several.objects = {make_torus("ring", 1, 0.25f, 12, 8, 0), make_sphere("ball", 1, 8, 4, 0)};

    struct row {
        const char *what;
        std::string bytes;
        int format, objects, vertices0, faces0, transparent0, transparent_objects, corners0;
    } rows[] = {
        // 3DS: quads are fanned into two triangles each.
        {"cube.3ds", write_3ds(cube), MODEL_FORMAT_3DS, 1, 24, 12, 0, 0, 3},
        {"cube.lwo", write_lwo(cube), MODEL_FORMAT_LWO, 1, 24, 6, 0, 0, 4},
        // LWO2 surfaces are written opaque: only 3DS carries transparency.
        {"plane.3ds", write_3ds(plane), MODEL_FORMAT_3DS, 1, 4, 0, 2, 1, 3},
        {"plane.lwo", write_lwo(plane), MODEL_FORMAT_LWO, 1, 4, 1, 0, 0, 4},
        {"several.3ds", write_3ds(several), MODEL_FORMAT_3DS, 2, 96, 192, 0, 0, 3},
        {"several.lwo", write_lwo(several), MODEL_FORMAT_LWO, 2, 96, 192, 0, 0, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string problem;
        auto m = read(r.bytes, &problem);
        ASSERT_NE(m, nullptr) << problem;
        EXPECT_EQ(m->format, r.format);
        ASSERT_EQ(m->object_count(), r.objects);
        const model_object &o = m->objects[0];
        EXPECT_EQ(o.vertex_count(), r.vertices0);
        EXPECT_EQ(o.face_count(), r.faces0);
        EXPECT_EQ(o.transparent_face_count(), r.transparent0);
        EXPECT_EQ(m->transparent_object_count, r.transparent_objects);
        const model_face &f = o.faces.empty() ? o.transparent_faces[0] : o.faces[0];
        EXPECT_EQ(f.corner_count, r.corners0);
        EXPECT_EQ(o.uv_set_count, 1);
    }

    // The cube's first side (+x) in engine space in both formats, its
    // materials by side, its normals pointing out, its texture coordinates.
    for (const std::string &bytes : {write_3ds(cube), write_lwo(cube)}) {
        auto m = read(bytes);
        ASSERT_NE(m, nullptr);
        const model_object &o = m->objects[0];
        expect_vec(o.vertices[1].position, 0.5f, -0.5f, -0.5f);
        const model_face &first = o.faces[0], &last = o.faces.back();
        ASSERT_NE(first.material, nullptr);
        ASSERT_NE(last.material, nullptr);
        EXPECT_EQ(first.material->name, "red");
        EXPECT_EQ(last.material->name, "blue");
        EXPECT_NEAR(first.normal.x, 1, 1e-5f);
        EXPECT_NEAR(last.normal.z, -1, 1e-5f);
        EXPECT_NEAR(first.corners[1].u, 1, 1e-6f);
        EXPECT_NEAR(first.corners[1].v, 0, 1e-6f);
        // Each point of the cube belongs to one side: its normal is the side's.
        expect_vec(o.vertices[0].normal, 1, 0, 0);
        EXPECT_NEAR(o.vertices[0].scratch, m->format == MODEL_FORMAT_3DS ? 0.5f : 1.0f, 1e-6f);
        // Tangents exist for triangles only.
        if (m->format == MODEL_FORMAT_3DS)
            expect_vec(o.vertices[0].tangent, 0, 0, -1);
        else
            expect_vec(o.vertices[0].tangent, 0, 0, 0);
    }

    // The plane's material and map in both formats.
    for (const std::string &bytes : {write_3ds(plane), write_lwo(plane)}) {
        auto m = read(bytes);
        ASSERT_NE(m, nullptr);
        const material *glass = material_named(*m, "glass");
        ASSERT_NE(glass, nullptr);
        EXPECT_EQ(glass->map_file, "glass.tga");
        EXPECT_NE(glass->texture, 0);
        expect_vec(m->format == MODEL_FORMAT_3DS ? glass->diffuse : glass->ambient, 0.5f, 0.5f, 0.5f);
    }
}

// --- the 3DS reader's rules ------------------------------------------------------------------

TEST(model_read, three_ds_rules)
{
    // Z up to Y up: (1, 2, 3) in the file is (1, 3, -2). Chunks exporters
    // add (a mesh matrix, keyframer data after the editor data) are skipped.
    auto m = read(ch(0x4D4D, ch(0x3D3D, object("o", vertices({{1, 2, 3}, {0, 0, 0}, {1, 0, 0}}) + faces({{0, 1, 2}}) +
                                                   ch(0x4160, std::string(48, '\0')))) +
                                 ch(0xB000, ch(0xB002, std::string(20, 'k')))));
    ASSERT_NE(m, nullptr);
    expect_vec(m->objects[0].vertices[0].position, 1, 3, -2);

    // Material groups inside the face list, a smoothing chunk after them,
    // then a chunk of the mesh: all read; the group takes the material read
    // last of two with the same name; names match ignoring case.
    auto colour = [](unsigned id, const std::string &sub) { return ch(id, sub); };
    const std::string mat1 = ch(0xAFFF, ch(0xA000, str("Paint")) + colour(0xA020, ch(0x0010, lef(1) + lef(0) + lef(0))));
    const std::string mat2 = ch(0xAFFF, ch(0xA000, str("paint")) +
                                            colour(0xA020, ch(0x0011, std::string("\xC8\x64\x00", 3)) + ch(0x0012, std::string("\xFF\0\0", 3))) +
                                            ch(0xA040, ch(0x0030, le16(50))) + ch(0xA050, ch(0x0031, lef(50))));
    const std::string mesh = vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}) +
                             faces({{0, 1, 2}, {1, 3, 2}}, group("PAINT", {1}) + ch(0x4150, le32(1) + le32(1))) +
                             uvs({{0, 0}, {1, 0}, {0, 1}, {1, 1}}) + uvs({{0.5f, 0.5f}, {1, 0}, {0, 1}, {1, 1}});
    m = read(main3ds(mat1 + mat2 + object("o", mesh) + ch(0x4000, str("camera") + ch(0x4700, lef(0)))));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->object_count(), 2);
    const model_object &o = m->objects[0];
    // Face 1's material is transparent (0x0031 gives 50, unscaled): it was
    // moved out of the opaque faces.
    ASSERT_EQ(o.face_count(), 1);
    ASSERT_EQ(o.transparent_face_count(), 1);
    EXPECT_EQ(o.faces[0].material, nullptr);
    const material *paint = o.transparent_faces[0].material;
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ(paint->name, "paint");
    expect_vec(paint->diffuse, 1, 0, 0);   // the last colour sub-chunk wins
    EXPECT_FLOAT_EQ(paint->shininess, 0.5f);
    EXPECT_FLOAT_EQ(paint->transparency, 50.0f);
    // Two coordinate sets: the one read last gives the corners.
    EXPECT_EQ(o.uv_set_count, 2);
    EXPECT_FLOAT_EQ(o.faces[0].corners[0].u, 0.5f);
    // The light or camera object: an object with nothing in it.
    EXPECT_EQ(m->objects[1].name, "camera");
    EXPECT_EQ(m->objects[1].vertex_count(), 0);
    EXPECT_EQ(m->transparent_object_count, 1);
}

TEST(model_read, normals_are_the_mean_and_tangents_come_from_the_last_face)
{
    // Two triangles meeting at a right angle along the edge (0,0,0)-(1,0,0).
    std::string mesh = vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) + faces({{0, 1, 2}, {0, 3, 1}}) +
                       uvs({{0, 0}, {1, 0}, {0, 1}, {0, 0}});
    auto m = read(main3ds(object("o", mesh)));
    ASSERT_NE(m, nullptr);
    model_vertex &shared = m->objects[0].vertices[0];
    const float len = std::sqrt(shared.normal[0] * shared.normal[0] + shared.normal[1] * shared.normal[1] +
                                shared.normal[2] * shared.normal[2]);
    EXPECT_NEAR(len, std::sqrt(2.0f) / 2, 1e-5f);   // not renormalised
    // The second face's coordinates are collinear: it keeps the first face's
    // tangent, written to all three of its corners.
    const float *t0 = m->objects[0].vertices[3].tangent;
    const float *t1 = m->objects[0].vertices[2].tangent;
    EXPECT_NEAR(t0[0], t1[0], 1e-6f);
    EXPECT_NEAR(t0[1], t1[1], 1e-6f);
    EXPECT_NEAR(t0[2], t1[2], 1e-6f);
    // Twice in a row: the same result.
    std::vector<model_vertex> before = m->objects[0].vertices;
    model_compute_normals(m.get());
    EXPECT_EQ(std::memcmp(before.data(), m->objects[0].vertices.data(), before.size() * sizeof(model_vertex)), 0);
}

// --- the LightWave reader's rules ---------------------------------------------------------------

std::string be16(unsigned v) { return {(char)(v >> 8 & 0xFF), (char)(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string bef(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return be32(b);
}
std::string iff(const char *id, const std::string &body)
{
    return std::string(id, 4) + be32((uint32_t)body.size()) + body + (body.size() & 1 ? std::string(1, '\0') : "");
}
std::string form(const char *type, const std::string &body) { return iff("FORM", type + body); }

TEST(model_read, lightwave_rules)
{
    const std::string points = iff("PNTS", bef(0) + bef(0) + bef(0) + bef(1) + bef(0) + bef(0) + bef(1) + bef(1) + bef(0) +
                                               bef(0) + bef(1) + bef(0));
    // A quad whose count word has flag bits set; a point index written as
    // four-byte VX.
    const std::string pols = iff("POLS", "FACE" + be16(0xFC04) + be16(0) + be16(1) + std::string("\xFF\x00\x00\x02", 4) + be16(3));
    const std::string tags = iff("TAGS", std::string("Red\0", 4));
    const std::string ptag = iff("PTAG", "SURF" + be16(0) + be16(0) + be16(1) + be16(0));   // polygon 1 does not exist
    const std::string surf = iff("SURF", std::string("RED\0\0\0", 6) + "COLR" + be16(14) + bef(1) + bef(0.5f) + bef(0) +
                                             be16(0) + "DIFF" + be16(6) + bef(0.8f) + be16(0) + "BLOK" + be16(8) +
                                             "IMAG" + be16(2) + be16(3));
    const std::string clip = iff("CLIP", be32(3) + "STIL" + be16(6) + std::string("a.tga\0", 6));
    // Per-point (0.25, 0.75) for point 0, per-corner for polygon 0's point 1.
    const std::string vmap = iff("VMAP", "TXUV" + be16(2) + std::string("uv\0\0", 4) + be16(0) + bef(0.25f) + bef(0.75f) +
                                             be16(1) + bef(0.5f) + bef(0.5f));
    const std::string vmad = iff("VMAD", "TXUV" + be16(2) + std::string("uv\0\0", 4) + be16(1) + be16(0) + bef(0) + bef(0));
    // An envelope, a weight map and an odd-sized unknown chunk (padded, as
    // IFF pads) are skipped.
    const std::string others = iff("ENVL", be32(1) + "TYPE" + be16(2) + be16(0)) +
                               iff("VMAP", "WGHT" + be16(1) + std::string("w\0", 2) + be16(0) + bef(1)) + iff("XTRA", "abc");
    auto m = read(form("LWO2", tags + iff("LAYR", std::string(16, '\0')) + points + others + pols + ptag + vmap + vmad +
                                   surf + clip + iff("LAYR", std::string(16, '\0')) + points));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->object_count(), 2);
    const model_object &o = m->objects[0];
    ASSERT_EQ(o.face_count(), 1);
    EXPECT_EQ(o.faces[0].corner_count, 4);
    EXPECT_EQ(o.faces[0].corners[2].vertex, 2);
    // Positions as in the file.
    expect_vec(o.vertices[2].position, 1, 1, 0);
    // Surface: ambient from COLR, diffuse scaled by DIFF, map from clip 3.
    ASSERT_NE(o.faces[0].material, nullptr);
    expect_vec(o.faces[0].material->ambient, 1, 0.5f, 0);
    expect_vec(o.faces[0].material->diffuse, 0.8f, 0.4f, 0);
    EXPECT_EQ(o.faces[0].material->map_file, "a.tga");
    // Coordinates flipped; per-corner wins over per-point.
    EXPECT_FLOAT_EQ(o.faces[0].corners[0].u, 0.75f);
    EXPECT_FLOAT_EQ(o.faces[0].corners[0].v, 0.25f);
    EXPECT_FLOAT_EQ(o.faces[0].corners[1].u, 1.0f);
    EXPECT_EQ(m->objects[1].vertex_count(), 4);

    // A clip that is not there leaves the surface untextured.
    m = read(form("LWO2", tags + points + pols + ptag + surf));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->objects[0].faces[0].material, nullptr);
    EXPECT_EQ(m->objects[0].faces[0].material->texture, 0);
    // A FORM of another type is not a model.
    std::string problem = "x";
    EXPECT_EQ(read(form("AIFF", ""), &problem), nullptr);
    EXPECT_EQ(problem, "");
}

// --- damaged files -----------------------------------------------------------------------------

TEST(model_read, damaged_files_are_refused_with_their_reason)
{
    const std::string good_mesh = vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) + faces({{0, 1, 2}});
    const std::string full = main3ds(object("o", good_mesh));
    const float nan = std::nanf("");
    struct row {
        const char *what;
        std::string bytes;
        const char *problem;   // empty: read, with the warning below
        const char *warning;
    } rows[] = {
        {"face names a missing vertex", main3ds(object("o", vertices({{0, 0, 0}}) + faces({{0, 1, 2}}))),
         "face 0 of object 'o' names vertex 1 of 1", ""},
        {"count larger than the chunk", main3ds(object("o", ch(0x4110, le16(100) + lef(0)))),
         "chunk 0x4110 claims 100 records of 12 bytes, but holds 4 bytes", ""},
        {"chunk longer than its parent", std::string(1, '\x4D') + '\x4D' + '\xFF' + full.substr(3),
         "chunk 0x4D4D at offset 0 is longer than the chunk that holds it", ""},
        {"zero-length chunk", main3ds(le16(0x4000) + le32(0) + std::string(8, 'x')),
         "chunk 0x4000 at offset 12 has a length of 0", ""},
        {"unterminated name", main3ds(ch(0x4000, "name")), "a name in chunk 0x4000 has no end", ""},
        {"NaN coordinate", main3ds(object("o", vertices({{nan, 0, 0}}))), "object 'o' has a vertex that is not a finite number",
         ""},
        {"lwob", form("LWOB", ""), "a LightWave 5 object (LWOB) is not supported: save it as LWO2", ""},
        {"lwo polygon beyond the points", form("LWO2", iff("PNTS", bef(0) + bef(0) + bef(0)) + iff("POLS", "FACE" + be16(3) + be16(0) + be16(1) + be16(2))),
         "polygon 0 of layer 0 names point 1 of 1", ""},
        {"long name cut", main3ds(object(std::string(300, 'n'), good_mesh)), "",
         "a name of 300 characters was cut to 255"},
        {"group names a missing face", main3ds(object("o", vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
                                                           faces({{0, 1, 2}}, group("x", {0, 7})))),
         "", "material group 'x' of object 'o' names 1 faces the object does not have"},
        {"short coordinate set", main3ds(object("o", good_mesh + uvs({{0, 0}}))), "",
         "object 'o' has texture coordinates for 1 of 3 vertices"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string problem;
        std::vector<std::string> warnings;
        auto m = read(r.bytes, &problem, &warnings);
        if (*r.problem) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(problem, r.problem);
        } else {
            ASSERT_NE(m, nullptr) << problem;
            EXPECT_EQ(warnings, std::vector<std::string>{r.warning});
        }
    }
    // A degenerate face: a zero normal, and it changes no vertex's mean.
    auto m = read(main3ds(object("o", vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}) + faces({{0, 1, 2}, {0, 1, 3}}))));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->objects[0].faces[1].normal.x, 0);
    EXPECT_EQ(m->objects[0].faces[1].normal.z, 0);
    expect_vec(m->objects[0].vertices[0].normal, 0, 1, 0);
}

// --- the cache --------------------------------------------------------------------------------

class model_cache_test : public kernel_test {};

TEST_F(model_cache_test, cached_loads_share_ignoring_case_and_the_65th_is_reported)
{
    const std::string dir = temp_dir();
    gen_scene scene;
    scene.materials = {{"m", {1, 1, 1}, {0, 0, 0}, 0.25f, 0, ""}};
    scene.objects = {make_plane("p", 1, 0)};
    const std::string bytes = write_3ds(scene);
    demo_state.play_state = PLAY_LOADING;
    const int before = model_cache_count();
    write_file(dir + "/a.3ds", bytes);
    model *a = model_load((dir + "/a.3ds").c_str(), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(model_load((dir + "/A.3DS").c_str(), 1), a);
    model *own = model_load((dir + "/a.3ds").c_str(), 0);
    EXPECT_NE(own, a);
    model_release(own);
    EXPECT_EQ(model_load((dir + "/missing.3ds").c_str(), 1), nullptr);
    EXPECT_EQ(model_cache_count(), before + 1);

    // Fill the cache, then one more distinct file: reported, still returned.
    for (int i = model_cache_count(); i < MODEL_CACHE_SIZE; i++) {
        std::string p = dir + "/f" + std::to_string(i) + ".3ds";
        write_file(p, bytes);
        ASSERT_NE(model_load(p.c_str(), 1), nullptr);
    }
    EXPECT_EQ(model_cache_count(), MODEL_CACHE_SIZE);
    write_file(dir + "/extra.3ds", bytes);
    model *extra = nullptr;
    captured out = capture([&] { extra = model_load((dir + "/extra.3ds").c_str(), 1); });
    EXPECT_NE(extra, nullptr);
    EXPECT_EQ(error_lines(out.err),
              std::vector<std::string>{"Too many 3ds scenes. Only 64 simultaneous scenes are supported."});
    model_release(extra);

    // After loading, every load reads the file anew.
    demo_state.play_state = PLAY_PLAYING;
    model *later = model_load((dir + "/a.3ds").c_str(), 1);
    EXPECT_NE(later, a);
    model_release(later);
    demo_state.play_state = PLAY_LOADING;

    // A damaged file is reported with its name.
    write_file(dir + "/bad.3ds", bytes.substr(0, 20));
    out = capture([&] { EXPECT_EQ(model_load((dir + "/bad.3ds").c_str(), 0), nullptr); });
    ASSERT_EQ(error_lines(out.err).size(), 1u);
    EXPECT_EQ(error_lines(out.err)[0].rfind("Model '" + dir + "/bad.3ds': ", 0), 0u) << out.err;
}

} // namespace
