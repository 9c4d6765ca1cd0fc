// Building and refreshing a model's vertex and index buffers.
#include "models/mesh.h"

#include "models/model.h"

#include <cstring>

namespace {

// Strides and buffer sizes come from these two counts. A main vertex takes 32 bytes, with the
// normal at byte 12 and the texture coordinates at 24.
constexpr int MAIN_FLOATS = 8;   // position 3, normal 3, texture coordinates 2
constexpr int FLAT_FLOATS = 6;   // position 3, face normal 3
constexpr uint32_t NO_SLOT = 0xffffffffu;

// GLEW leaves an entry point null when the driver does not offer it, so these names are tested as
// pointers before the first call.
bool buffers_available() { return glGenBuffers && glBindBuffer && glBufferData && glBufferSubData; }

void delete_buffer(GLuint *name)
{
    // A name of 0 means no buffer was made and nothing is deleted; zeroing the name makes the next
    // use create a new one.
    if (*name)
        glDeleteBuffers(1, name);
    *name = 0;
}

// The opaque-then-transparent order numbers the corners: assign_slots, gather_uv and build_indices
// count through them in this same order, so corner_slot[i] means the same corner in each.
template <class F> void for_each_face(const model_object &o, F &&f)
{
    for (const model_face &face : o.faces)
        f(face);
    for (const model_face &face : o.transparent_faces)
        f(face);
}

// Gives each face corner a buffer vertex: one per vertex and pair of texture
// coordinates, or one per corner once the model's corners disagree.
void assign_slots(object_mesh &om, const model_object &o)
{
    om.slot_vertex.clear();
    om.slot_uv.clear();
    om.corner_slot.clear();
    // first holds the newest slot of each vertex, and next links a slot to the previous one of the
    // same vertex. If vertex 5 comes with (0,0) and then (1,0) as slots 0 and 1, first[5] is 1,
    // next[1] is 0 and next[0] is NO_SLOT.
    std::vector<uint32_t> first(o.vertices.size(), NO_SLOT), next;
    for_each_face(o, [&](const model_face &f) {
        for (const model_corner &c : f.corners) {
            uint32_t slot = NO_SLOT;
            // Bits are compared, not values: a NaN coordinate matches itself, where == would give
            // it a new slot at every corner, and 0.0 and -0.0 stay apart.
            if (!om.per_corner)
                for (uint32_t s = first[c.vertex]; s != NO_SLOT; s = next[s])
                    if (std::memcmp(&om.slot_uv[2 * s], &c.u, sizeof(float)) == 0 &&
                        std::memcmp(&om.slot_uv[2 * s + 1], &c.v, sizeof(float)) == 0) {
                        slot = s;
                        break;
                    }
            if (slot == NO_SLOT) {
                slot = (uint32_t)om.slot_vertex.size();
                om.slot_vertex.push_back(c.vertex);
                om.slot_uv.push_back(c.u);
                om.slot_uv.push_back(c.v);
                // next grows by one entry per slot, in step with slot_vertex, so a slot number
                // indexes both. The link must be taken before first is overwritten.
                next.push_back(first[c.vertex]);
                first[c.vertex] = slot;
            }
            om.corner_slot.push_back(slot);
        }
    });
}

void build_indices(object_mesh &om, const model_object &o)
{
    std::vector<uint32_t> indices;
    size_t corner = 0;
    auto add_faces = [&](const std::vector<model_face> &faces, std::vector<mesh_run> &runs) {
        runs.clear();
        for (const model_face &f : faces) {
            const uint32_t *slot = &om.corner_slot[corner];
            // Corners of skipped faces have slots too, so the position moves on before the test
            // below.
            corner += f.corners.size();
            if (f.corners.size() < 3)
                continue;   // points and lines: a polygon of them draws nothing
            if (f.corners.size() > 3)
                om.has_polygons = true;
            // Face order is kept, so a material may have several runs: triangles with materials A,
            // A, B, A give runs of 6, 3 and 3 indices starting at 0, 6 and 9.
            if (runs.empty() || runs.back().mat != f.material)
                runs.push_back({(GLint)indices.size(), 0, f.material});
            // A face of n corners gives n - 2 triangles. Slots 10, 11, 12, 13 become 11, 12, 10
            // and 12, 13, 10.
            for (size_t k = 1; k + 1 < f.corners.size(); k++) {
                indices.push_back(slot[k]);
                indices.push_back(slot[k + 1]);
                indices.push_back(slot[0]);
            }
            runs.back().count = (GLsizei)indices.size() - runs.back().first;
        }
    };
    om.has_polygons = false;
    add_faces(o.faces, om.runs);
    // This is also where the transparent indices begin: transparent_runs count from the start of
    // the whole buffer.
    om.opaque_count = (GLsizei)indices.size();
    add_faces(o.transparent_faces, om.transparent_runs);
    if (!om.ibo)
        glGenBuffers(1, &om.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, om.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void build(object_mesh &om, const model_object &o)
{
    assign_slots(om, o);
    build_indices(om, o);
    om.face_total = o.faces.size() + o.transparent_faces.size();
    if (!om.vbo)
        glGenBuffers(1, &om.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, om.vbo);
    // Storage only; upload fills it with glBufferSubData, which cannot resize a buffer, so a new
    // slot count must come through here.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(om.slot_vertex.size() * MAIN_FLOATS * sizeof(float)), nullptr,
                 GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Room for the largest user, the flat data: n corners give 3(n - 2) vertices of six floats,
    // below the 3n reserved. A triangle needs 18 floats and reserves 54.
    om.staging.reserve(om.corner_slot.size() * 3 * FLAT_FLOATS);
    // The revision alone would not do: a new record's uploaded is 0, which may equal the model's
    // revision, and the new storage would then stay unfilled.
    om.stale = om.flat_stale = true;
    // Their sizes follow the faces and the buffer vertices: made anew on use.
    delete_buffer(&om.flat_vbo);
    delete_buffer(&om.light_vbo);
}

// Takes the corners' current texture coordinates into their buffer
// vertices; false when two corners of one buffer vertex no longer agree.
bool gather_uv(object_mesh &om, const model_object &o)
{
    if (om.per_corner) {
        size_t corner = 0;
        for_each_face(o, [&](const model_face &f) {
            for (const model_corner &c : f.corners) {
                // With per_corner set, assign_slots gave every corner its own slot in this order,
                // so the corner number is the slot number.
                om.slot_uv[2 * corner] = c.u;
                om.slot_uv[2 * corner + 1] = c.v;
                corner++;
            }
        });
        return true;
    }
    bool agree = true;
    size_t corner = 0;
    // A corner that is its slot's first writes it; the others compare.
    for_each_face(o, [&](const model_face &f) {
        for (const model_corner &c : f.corners) {
            const uint32_t s = om.corner_slot[corner++];
            float *uv = &om.slot_uv[2 * s];
            // staging serves as one flag per slot here; upload zeroes it first.
            if (om.staging[s] == 0) {
                uv[0] = c.u;
                uv[1] = c.v;
                om.staging[s] = 1;
            } else if (std::memcmp(&uv[0], &c.u, sizeof(float)) != 0 || std::memcmp(&uv[1], &c.v, sizeof(float)) != 0) {
                agree = false;
            }
        }
    });
    return agree;
}

void upload(object_mesh &om, const model_object &o)
{
    if (!om.per_corner) {
        om.staging.assign(om.slot_vertex.size(), 0.0f);
        if (!gather_uv(om, o)) {
            // Stays set until the face total changes, so an object whose shared corners drift
            // apart is rebuilt once and not at every revision.
            om.per_corner = true;
            build(om, o);
            gather_uv(om, o);
        }
    } else {
        gather_uv(om, o);
    }
    // Read after the possible rebuild, which raises the slot count.
    const size_t n = om.slot_vertex.size();
    om.staging.resize(n * MAIN_FLOATS);
    float *out = om.staging.data();
    for (size_t s = 0; s < n; s++, out += MAIN_FLOATS) {
        const model_vertex &v = o.vertices[om.slot_vertex[s]];
        std::memcpy(out, v.position, 3 * sizeof(float));
        std::memcpy(out + 3, v.normal, 3 * sizeof(float));
        out[6] = om.slot_uv[2 * s];
        out[7] = om.slot_uv[2 * s + 1];
    }
    glBindBuffer(GL_ARRAY_BUFFER, om.vbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(n * MAIN_FLOATS * sizeof(float)), om.staging.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace

model_mesh *mesh_update(model *m)
{
    if (!buffers_available())
        return nullptr;
    // Objects are paired with their buffers by index. The model owns the result and frees it in
    // its destructor.
    if (!m->mesh) {
        m->mesh = new model_mesh;
        m->mesh->objects.resize(m->objects.size());
        for (size_t i = 0; i < m->objects.size(); i++)
            build(m->mesh->objects[i], m->objects[i]);
    }
    for (size_t i = 0; i < m->objects.size(); i++) {
        object_mesh &om = m->mesh->objects[i];
        const model_object &o = m->objects[i];
        if (om.face_total != o.faces.size() + o.transparent_faces.size()) {
            om.per_corner = false;
            build(om, o);
        }
        // model_compute_normals raises the revision, which brings changed vertices here.
        if (om.stale || om.uploaded != m->revision) {
            upload(om, o);
            om.uploaded = m->revision;
            om.stale = false;
        }
    }
    return m->mesh;
}

void mesh_bind(const object_mesh &om, unsigned attribs)
{
    const GLsizei stride = MAIN_FLOATS * sizeof(float);
    glBindBuffer(GL_ARRAY_BUFFER, om.vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, om.ibo);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, nullptr);
    if (attribs & MESH_NORMAL) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, stride, (const void *)(3 * sizeof(float)));
    }
    if (attribs & MESH_UV) {
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, stride, (const void *)(6 * sizeof(float)));
    }
}

void mesh_bind_flat(object_mesh &om, const model_object &o, unsigned revision)
{
    if (om.flat_stale || om.flat_uploaded != revision) {
        om.staging.clear();
        auto add_faces = [&](const std::vector<model_face> &faces) {
            for (const model_face &f : faces) {
                // Same skips, face order and triangle order as build_indices, so vertex i here
                // stands for index i there and a mesh_run fits both.
                if (f.corners.size() < 3)
                    continue;
                auto put = [&](const model_corner &c) {
                    const float *p = o.vertices[c.vertex].position;
                    om.staging.insert(om.staging.end(), p, p + 3);
                    om.staging.insert(om.staging.end(), {f.normal.x, f.normal.y, f.normal.z});
                };
                for (size_t k = 1; k + 1 < f.corners.size(); k++) {
                    put(f.corners[k]);
                    put(f.corners[k + 1]);
                    put(f.corners[0]);
                }
            }
        };
        add_faces(o.faces);
        add_faces(o.transparent_faces);
        if (!om.flat_vbo) {
            glGenBuffers(1, &om.flat_vbo);
            glBindBuffer(GL_ARRAY_BUFFER, om.flat_vbo);
            glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(om.staging.size() * sizeof(float)), om.staging.data(),
                         GL_DYNAMIC_DRAW);
        } else {
            glBindBuffer(GL_ARRAY_BUFFER, om.flat_vbo);
            // The size still fits: build deletes this buffer whenever it lays out the faces again.
            glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(om.staging.size() * sizeof(float)), om.staging.data());
        }
        om.flat_uploaded = revision;
        om.flat_stale = false;
    }
    const GLsizei stride = FLAT_FLOATS * sizeof(float);
    glBindBuffer(GL_ARRAY_BUFFER, om.flat_vbo);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, nullptr);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, stride, (const void *)(3 * sizeof(float)));
}

void mesh_bind_light(object_mesh &om, const model_object &o)
{
    const size_t n = om.slot_vertex.size();
    // One vector per buffer vertex in slot order, so mesh_bind's index buffer serves these too.
    // They are uploaded at every call, with no revision check.
    om.staging.resize(n * 3);
    for (size_t s = 0; s < n; s++)
        std::memcpy(&om.staging[3 * s], o.vertices[om.slot_vertex[s]].light, 3 * sizeof(float));
    if (!om.light_vbo) {
        glGenBuffers(1, &om.light_vbo);
        glBindBuffer(GL_ARRAY_BUFFER, om.light_vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(n * 3 * sizeof(float)), om.staging.data(), GL_STREAM_DRAW);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, om.light_vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(n * 3 * sizeof(float)), om.staging.data());
    }
    glClientActiveTexture(GL_TEXTURE1);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, nullptr);
    glClientActiveTexture(GL_TEXTURE0);
}

void mesh_unbind()
{
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glClientActiveTexture(GL_TEXTURE1);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void mesh_draw(GLint first, GLsizei count)
{
    // first counts indices but the GL wants bytes: 6 becomes offset 24. The index buffer from
    // mesh_bind must still be bound.
    if (count > 0)
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, (const void *)((size_t)first * sizeof(uint32_t)));
}

void mesh_draw_flat(GLint first, GLsizei count)
{
    if (count > 0)
        glDrawArrays(GL_TRIANGLES, first, count);
}

void model_mesh_free(model_mesh *mesh)
{
    if (!mesh)
        return;
    // The GL context that holds the buffers must be current if any were made.
    for (object_mesh &om : mesh->objects) {
        delete_buffer(&om.vbo);
        delete_buffer(&om.ibo);
        delete_buffer(&om.flat_vbo);
        delete_buffer(&om.light_vbo);
    }
    delete mesh;
}
