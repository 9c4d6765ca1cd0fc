// The model record every drawing section works on: named mesh objects with
// their vertices, polygons and texture coordinates, and the materials the
// polygons point to. Read from 3D Studio or LightWave (LWO2) files, given
// normals, tangents and binormals, with transparent faces set apart, and
// shared by path through a small cache while loading.
#pragma once

#include "models/vecmath.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

constexpr int MODEL_CACHE_SIZE = 64;
constexpr int MODEL_NAME_MAX = 255;          // characters of a name; longer ones are cut (with a warning)
constexpr int MODEL_FORMAT_3DS = 1;
constexpr int MODEL_FORMAT_LWO = 2;

struct material {
    material *next = nullptr;      // the list runs from the material read last
    std::string name;              // empty when the file gives none
    std::string map_file;          // empty: no texture map
    int texture = 0;               // 1 once a map is named (LWO2 while reading: its clip index);
                                   // the texture slot after model_upload_tex
    // Handed to the GL from here, in this order, with nothing between them.
    float ambient[3] = {0, 0, 0};
    float diffuse[3] = {0.7f, 0.7f, 0.7f};
    float specular[3] = {0, 0, 0};
    float shininess = 1.0f;
    float shininess_strength = 0;
    float transparency = 0;        // non-zero: the material's faces are drawn in the transparent pass
    uint8_t two_sided = 0;
    int16_t map_tiling = 0;
    float map_u_scale = 1, map_v_scale = 1, map_u_offset = 0, map_v_offset = 0, map_rotation = 0;
    bool texture_uploaded = false; // texture holds a slot this model owns (given back by model_release)
};

struct model_corner {
    uint16_t vertex = 0;
    float u = 0, v = 0;
};

struct model_face {
    uint16_t corner_count = 0;
    std::span<model_corner> corners;     // in winding order, inside the object's corner store
    uint16_t flags = 0;                  // the 3DS face-flags word, as in the file
    vec3 normal{};                       // unit face normal; zero for a degenerate face
    struct material *material = nullptr;
    int surface = -1;                    // LWO2 surface-tag index, -1 = none
};

// 16 floats, as the drawing code and the bump mode address them.
struct model_vertex {
    float position[3];
    float scratch;        // adjacent faces while summing, their reciprocal afterwards
    float normal[3];      // mean of the adjacent faces' normals (not renormalised)
    float tangent[3];     // unit length or zero
    float binormal[3];    // unit length or zero
    float light[3];       // light vector in tangent space, written by the bump mode
};
static_assert(sizeof(model_vertex) == 16 * sizeof(float), "a vertex is 16 floats");

enum uv_kind : int { UV_PER_VERTEX = 0, UV_PER_CORNER = 1 };

struct uv_entry {
    float u, v;
    int vertex;           // LWO2: the point index
    int polygon;          // LWO2 per-corner maps: the polygon index
};

struct uv_set {
    uv_set *next = nullptr;   // the list runs from the set read last
    uv_kind kind = UV_PER_VERTEX;
    std::vector<uv_entry> entries;
};

struct model_object {
    std::string name;
    std::vector<model_vertex> vertices;
    std::vector<model_face> faces;               // the opaque faces
    std::vector<model_face> transparent_faces;   // faces of transparent materials
    std::vector<model_corner> corner_store;      // the corners of all faces: sized once by the
                                                 // reader, so the faces' spans stay valid
    int uv_set_count = 0;                        // 0: untextured
    uv_set *uv_sets = nullptr;                   // owned; the set read last first

    int vertex_count() const { return (int)vertices.size(); }
    int face_count() const { return (int)faces.size(); }
    int transparent_face_count() const { return (int)transparent_faces.size(); }

    model_object() = default;
    model_object(model_object &&other) noexcept;
    model_object &operator=(model_object &&other) noexcept;
    model_object(const model_object &) = delete;
    model_object &operator=(const model_object &) = delete;
    ~model_object();
};

struct surface_tag {
    surface_tag *next = nullptr;   // newest first
    std::string name;
    struct material *material = nullptr;
};

struct image_clip {
    image_clip *next = nullptr;    // newest first
    uint32_t index = 0;
    std::string file;
};

struct model {
    int format = 0;                      // MODEL_FORMAT_3DS or MODEL_FORMAT_LWO
    int material_count = 0;
    material *materials = nullptr;       // owned list, the material read last first
    int tag_count = 0;
    surface_tag *tags = nullptr;         // owned, LWO2 only
    int clip_count = 0;
    image_clip *clips = nullptr;         // owned, LWO2 only
    std::vector<model_object> objects;   // in file order
    int transparent_object_count = 0;
    int refs = 0;                        // users holding it (the cache counts as one)
    // Counts changes of positions, normals or texture coordinates (every
    // model_compute_normals), so buffered copies know when to refresh.
    unsigned revision = 0;
    struct model_mesh *mesh = nullptr;   // the drawing code's buffers, made on first draw

    int object_count() const { return (int)objects.size(); }

    model() = default;
    model(const model &) = delete;
    model &operator=(const model &) = delete;
    ~model();   // releases the lists and buffers it owns; texture slots are given back by model_release
};

// What a reader says about a file it was given.
enum model_read_status : int {
    MODEL_READ_OK = 0,
    MODEL_NOT_THIS_FORMAT = 1,   // the bytes are not of this reader's format: try the next one
    MODEL_DAMAGED = 2,           // of this format but unusable; the reason is in `problem`
};

// The readers: bytes in, a model (before normals and the transparent split)
// or the reason why not. Harmless faults (an over-long name, a material
// group naming a face that does not exist) go to `warnings`, one line each.
model_read_status model_read_3ds(const void *bytes, size_t size, std::unique_ptr<model> *out, std::string *problem,
                                 std::vector<std::string> *warnings);
model_read_status model_read_lwo(const void *bytes, size_t size, std::unique_ptr<model> *out, std::string *problem,
                                 std::vector<std::string> *warnings);

// Both readers and the post-processing on bytes, without the cache: what
// model_load does with a file's contents. Null when the bytes are not a
// model (problem empty) or a damaged one (problem says why).
std::unique_ptr<model> model_from_bytes(const void *bytes, size_t size, std::string *problem,
                                        std::vector<std::string> *warnings);

// A model of the file at path (read through the archive layer), or null.
// cache = 1 shares one model per path (letter case ignored) while loading.
// A file that cannot be read, or is neither format, is null without a
// message (the caller reports); a damaged one is reported here, naming the
// file, and is null too. Each non-null result is one reference: give it
// back with model_release.
model *model_load(const char *path, int cache);
void model_release(model *m);

// A model held by a section's private data: released with it.
struct model_deleter {
    void operator()(model *m) const { model_release(m); }
};
using model_ref = std::unique_ptr<model, model_deleter>;

// Face normals, vertex normals, tangents and binormals from the current
// positions and texture coordinates. No allocation: it runs every frame for
// animated models.
void model_compute_normals(model *m);
// Moves the faces of transparent materials of each object to
// transparent_faces, keeping the file order; counts the objects split.
void model_split_transparent(model *m);

model_object *model_add_object(model *m);
material *material_new();
// Gives back the vertex and index buffers the drawing code made for a model.
void model_mesh_free(model_mesh *mesh);

// Loads and uploads every material's map from base_dir + map_file (no
// separator added). A material whose picture fails becomes untextured.
void model_upload_tex(model *m, const char *base_dir);

// Cached models (for tests): entries in use.
int model_cache_count();
