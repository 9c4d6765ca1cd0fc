// A model's polygons in GL buffers: each polygon cut into a fan of
// triangles around its first corner, every triangle ending at that corner
// as the driver cuts a polygon (its flat colour, the last vertex's, is the
// polygon's), so that the buffered drawing lights, shades and rasterizes
// exactly as the polygon drawn on its own would.
// Corners that share a vertex and its texture coordinates share one buffer
// vertex; the buffers follow the model's revision.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <vector>

struct material;
struct model;
struct model_object;

// Faces of one material in a row: a range of the index buffer, or of the
// flat buffer, which has one vertex per index.
struct mesh_run {
    GLint first = 0;
    GLsizei count = 0;
    const material *mat = nullptr;
};

struct object_mesh {
    GLuint vbo = 0;         // per buffer vertex: position, normal, texture coordinates
    GLuint ibo = 0;         // triangles of the opaque faces, then of the transparent ones
    GLuint flat_vbo = 0;    // per index: position and the face's normal
    GLuint light_vbo = 0;   // per buffer vertex: the bump mode's light vector
    GLsizei opaque_count = 0;           // indices of the opaque faces
    bool has_polygons = false;          // a face of more than three corners
    std::vector<mesh_run> runs;         // the opaque faces
    std::vector<mesh_run> transparent_runs;

    // Where each buffer vertex comes from.
    std::vector<uint16_t> slot_vertex;
    std::vector<uint32_t> corner_slot;  // per face corner, opaque faces first
    std::vector<float> slot_uv;
    bool per_corner = false;            // corners stopped agreeing: one buffer vertex each
    std::vector<float> staging;         // reused for every upload
    unsigned uploaded = 0, flat_uploaded = 0;
    bool stale = true, flat_stale = true;  // to be uploaded whatever the revision
    size_t face_total = 0;
};

struct model_mesh {
    std::vector<object_mesh> objects;
};

// The model's buffers, made or refreshed for its current revision; null
// when the GL offers no vertex buffers (the caller draws per polygon).
model_mesh *mesh_update(model *m);

enum : unsigned { MESH_NORMAL = 1, MESH_UV = 2 };
// Points the fixed-function arrays at the object's main buffers.
void mesh_bind(const object_mesh &om, unsigned attribs);
// The flat buffer instead, refreshed for the model's revision.
void mesh_bind_flat(object_mesh &om, const model_object &o, unsigned revision);
// The bump mode's light vectors on texture unit 1, uploaded from the vertices.
void mesh_bind_light(object_mesh &om, const model_object &o);
// Every array off and no buffer bound, as immediate drawing expects.
void mesh_unbind();
void mesh_draw(GLint first, GLsizei count);
void mesh_draw_flat(GLint first, GLsizei count);
