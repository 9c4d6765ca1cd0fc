// The model record, its post-processing (normals, tangents, the transparent
// split) and the 3D Studio reader. Readers work on bytes through a bounded
// reader and know nothing of files, textures or the GL, so they can be
// tested and fuzzed on their own.
#include "models/model.h"

#include "core/reader.h"
#include "models/read_report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

// --- what readers report -------------------------------------------------------

bool read_report::fail(const char *format, ...)
{
    // The message is cut to 255 characters. The return value is always false, so a reader can
    // report and give up in one statement.
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    *problem = text;
    return false;
}

void read_report::warn(const std::string &text)
{
    if (warnings)
        warnings->push_back(text);
}

// With no zero in the bytes left this returns false and does not move. Otherwise it steps over the
// whole stored name and its zero, even when only the first part is kept: "Box" moves the position
// by 4.
bool read_report::name(byte_reader &r, std::string *out)
{
    const uint8_t *start = r.data + r.pos;
    const void *zero = std::memchr(start, 0, r.remaining());
    if (!zero)
        return false;
    const size_t length = (size_t)(static_cast<const uint8_t *>(zero) - start);
    out->assign(reinterpret_cast<const char *>(start), length > MODEL_NAME_MAX ? MODEL_NAME_MAX : length);
    if (length > MODEL_NAME_MAX)
        warn("a name of " + std::to_string(length) + " characters was cut to " + std::to_string(MODEL_NAME_MAX));
    r.pos += length + 1;
    return true;
}

// --- the record ---------------------------------------------------------------

model_object::model_object(model_object &&o) noexcept
    : name(std::move(o.name)), vertices(std::move(o.vertices)), faces(std::move(o.faces)),
      transparent_faces(std::move(o.transparent_faces)), corner_store(std::move(o.corner_store)),
      uv_set_count(o.uv_set_count), uv_sets(o.uv_sets)
{
    // The list now belongs to this object; left in the source, it would be deleted a second time
    // by the source's destructor. The spans in faces point into corner_store, which is why the two
    // move together.
    o.uv_sets = nullptr;
    o.uv_set_count = 0;
}

model_object &model_object::operator=(model_object &&o) noexcept
{
    // The object is destroyed and built again in place, so release and takeover are written once,
    // in the destructor and the move constructor. Without the self check it would be destroyed
    // before being moved from.
    if (this != &o) {
        this->~model_object();
        new (this) model_object(std::move(o));
    }
    return *this;
}

model_object::~model_object()
{
    while (uv_set *s = uv_sets) {
        uv_sets = s->next;
        delete s;
    }
}

model::~model()
{
    // A null mesh is accepted. Otherwise GL buffers are deleted here, so the context must be
    // current when a model that was drawn from buffers goes away.
    model_mesh_free(mesh);
    while (material *m = materials) {
        materials = m->next;
        delete m;
    }
    while (surface_tag *t = tags) {
        tags = t->next;
        delete t;
    }
    while (image_clip *c = clips) {
        clips = c->next;
        delete c;
    }
}

model_object *model_add_object(model *m)
{
    // The pointer returned is to an element of the model's container: use it before the next
    // object is added, which may move the elements.
    m->objects.emplace_back();
    return &m->objects.back();
}

material *material_new()
{
    return new material;
}

// --- normals, tangents and binormals -----------------------------------------------

namespace {

inline void sub3(const float *a, const float *b, float *out)   // out = b - a
{
    out[0] = b[0] - a[0];
    out[1] = b[1] - a[1];
    out[2] = b[2] - a[2];
}

inline void normalize3(float *v)
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is instead of being divided by zero.
    if (len == 0)
        return;
    const float inv = 1.0f / len;
    v[0] *= inv;
    v[1] *= inv;
    v[2] *= inv;
}

// A vertex normal is the mean of its faces' unit normals, while a tangent is that of the last
// triangle that writes it. Only o.faces is read, and its corners must name existing vertices, as
// nothing here checks them.
void object_normals(model_object &o)
{
    model_vertex *vx = o.vertices.data();
    const int nv = o.vertex_count();
    for (int i = 0; i < nv; i++) {
        vx[i].scratch = 0;
        vx[i].normal[0] = vx[i].normal[1] = vx[i].normal[2] = 0;
    }
    for (model_face &f : o.faces) {
        if (f.corner_count < 3)
            continue;
        // The first three corners give the plane, also for a face with more.
        const float *a = vx[f.corners[0].vertex].position, *b = vx[f.corners[1].vertex].position,
                    *c = vx[f.corners[2].vertex].position;
        float e1[3], e2[3];
        sub3(a, b, e1);
        sub3(a, c, e2);
        // The cross product of two edges: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). Its
        // length is twice the triangle's area.
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        // Huge coordinates can overflow these sums. The negated test below catches a NaN as well
        // as zero, and isfinite an infinite length.
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A degenerate face has no direction: it keeps a zero normal and
        // leaves the mean of its vertices to the faces that have one.
        if (!(len > 0) || !std::isfinite(len)) {
            f.normal = {0, 0, 0};
            continue;
        }
        // Divided by its length, so a large face weighs no more than a small one in the mean.
        f.normal = {n[0] / len, n[1] / len, n[2] / len};
        for (int k = 0; k < f.corner_count; k++) {
            model_vertex &v = vx[f.corners[k].vertex];
            v.normal[0] += f.normal.x;
            v.normal[1] += f.normal.y;
            v.normal[2] += f.normal.z;
            v.scratch += 1;
        }
    }
    for (int i = 0; i < nv; i++) {
        model_vertex &v = vx[i];
        if (v.scratch == 0)
            continue;
        // scratch turns from a count of faces into the factor for the mean. The result is not
        // scaled back to unit length: (1,0,0) and (0,1,0) give (0.5,0.5,0).
        v.scratch = 1.0f / v.scratch;
        v.normal[0] *= v.scratch;
        v.normal[1] *= v.scratch;
        v.normal[2] *= v.scratch;
        for (int k = 0; k < 3; k++)
            v.tangent[k] = v.binormal[k] = 0;
    }
    if (o.uv_set_count == 0)
        return;
    // A face whose texture coordinates span no area takes the vectors of
    // the face before it (zero for the first). The vectors are scaled to
    // unit length as they are made, so a vertex no face writes keeps its
    // own unchanged from pass to pass.
    float t[3] = {0, 0, 0}, bn[3] = {0, 0, 0};
    for (const model_face &f : o.faces) {
        if (f.corner_count != 3)
            continue;
        const model_corner &c0 = f.corners[0], &c1 = f.corners[1], &c2 = f.corners[2];
        float q1[3], q2[3];
        sub3(vx[c0.vertex].position, vx[c1.vertex].position, q1);
        sub3(vx[c0.vertex].position, vx[c2.vertex].position, q2);
        const float s1 = c1.u - c0.u, t1 = c1.v - c0.v, s2 = c2.u - c0.u, t2 = c2.v - c0.v;
        // Solves q1 = s1*T + t1*B and q2 = s2*T + t2*B for the directions in which u and v grow; d
        // is the determinant. With coordinates (0,0), (1,0), (0,1) it is 1, so T is q1 and B is
        // q2. Near zero the division would blow up.
        const float d = s1 * t2 - t1 * s2;
        if (std::fabs(d) > 0.00001f) {
            for (int k = 0; k < 3; k++) {
                t[k] = (t2 * q1[k] - t1 * q2[k]) / d;
                bn[k] = (s1 * q2[k] - s2 * q1[k]) / d;
            }
            normalize3(t);
            normalize3(bn);
        }
        // Written, not summed: where triangles share a vertex the last one wins.
        for (const model_corner *c : {&c0, &c1, &c2}) {
            model_vertex &v = vx[c->vertex];
            for (int k = 0; k < 3; k++) {
                v.tangent[k] = t[k];
                v.binormal[k] = bn[k];
            }
        }
    }
}

} // namespace

void model_compute_normals(model *m)
{
    // mesh_update compares this number with the one it uploaded, so raising it makes the next call
    // send the new vertices to the GL.
    m->revision++;
    for (model_object &o : m->objects)
        object_normals(o);
}

void model_split_transparent(model *m)
{
    m->transparent_object_count = 0;
    for (model_object &o : m->objects) {
        size_t transparent = 0;
        // Counted first: an object without transparent faces is left untouched, and the others can
        // reserve exact room. A face without a material counts as opaque.
        for (const model_face &f : o.faces)
            transparent += f.material && f.material->transparency != 0;
        if (transparent == 0)
            continue;
        std::vector<model_face> opaque;
        opaque.reserve(o.faces.size() - transparent);
        o.transparent_faces.reserve(o.transparent_faces.size() + transparent);
        // Each list keeps the order the faces had. The corners of a 3D Studio face are not copied:
        // its span still points into corner_store.
        for (model_face &f : o.faces)
            (f.material && f.material->transparency != 0 ? o.transparent_faces : opaque).push_back(std::move(f));
        o.faces = std::move(opaque);
        m->transparent_object_count++;
    }
}

// --- the 3D Studio reader ------------------------------------------------------------

namespace {

// Reads a file as nested chunks: walk steps through one level and hands each chunk to main_chunk,
// object_chunk or material_chunk, which call walk again for the levels below. A false from any
// depth stops the whole reading, with the reason left by fail.
struct reader_3ds : read_report {
    const uint8_t *bytes;
    size_t size;
    model *m;
    model_object *object = nullptr;   // the object being walked

    // The data of a chunk from `from` up to its end.
    byte_reader data(size_t from, size_t end) const { return byte_reader(bytes + from, end - from); }

    // Walks the children of [pos, end): each child is handled (the handler
    // says where reading goes on, which may be inside the child: what its
    // data leaves is then read as further children here) or skipped.
    template <class Handler> bool walk(size_t pos, size_t end, Handler handle)
    {
        while (pos < end) {
            // A header is a 16-bit id and a 32-bit length, both little-endian, and the length
            // includes the header. This test lets the two reads below go unchecked.
            if (end - pos < 6)
                return fail("a chunk header at offset %zu is cut off", pos);
            byte_reader h = data(pos, end);
            uint16_t id = 0;
            uint32_t length = 0;
            h.u16le(&id);
            h.u32le(&length);
            // With less than six, the data would end before it begins, and a length of 0 would
            // keep pos where it is for ever.
            if (length < 6)
                return fail("chunk 0x%04X at offset %zu has a length of %u", id, pos, length);
            if (length > end - pos)
                return fail("chunk 0x%04X at offset %zu is longer than the chunk that holds it", id, pos);
            // A handler that leaves next alone skips the rest of the chunk. For a chunk at 100 of
            // length 50 the data runs from 106 to 150; a handler that took 10 bytes sets next to
            // 116, and the bytes from there on are read as further chunks.
            size_t next = pos + length;
            if (!handle(id, pos + 6, pos + length, &next))
                return false;
            pos = next;
        }
        return true;
    }

    // A zero-terminated name inside [r's span); over-long names are cut.
    bool name(byte_reader &r, std::string *out, uint16_t chunk)
    {
        return read_report::name(r, out) || fail("a name in chunk 0x%04X has no end", chunk);
    }

    bool count_fits(byte_reader &r, uint16_t n, size_t record, uint16_t chunk)
    {
        // Checked before a list is sized or read, so the loops over records need not test each
        // read.
        if (reader_fits(r, n, record))
            return true;
        return fail("chunk 0x%04X claims %u records of %zu bytes, but holds %zu bytes", chunk, n, record, r.remaining());
    }

    // A colour: the last recognised sub-chunk wins.
    bool colour(size_t from, size_t end, float *rgb)
    {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return walk(from, end, [&](uint16_t id, size_t at, size_t chunk_end, size_t *next) {
            byte_reader r = data(at, chunk_end);
            if (id == 0x0010 || id == 0x0013) {
                float c[3];
                if (!r.f32le(&c[0]) || !r.f32le(&c[1]) || !r.f32le(&c[2]))
                    return fail("colour chunk 0x%04X is cut off", id);
                rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
            } else if (id == 0x0011 || id == 0x0012) {
                uint8_t c[3];
                if (!r.u8(&c[0]) || !r.u8(&c[1]) || !r.u8(&c[2]))
                    return fail("colour chunk 0x%04X is cut off", id);
                // Bytes are scaled by about 1/255, so 255 gives 1 and 128 about 0.5.
                for (int k = 0; k < 3; k++)
                    rgb[k] = c[k] * 0.003921569f;
            } else {
                return true;
            }
            *next = at + r.pos;
            return true;
        });
    }

    bool percentage(size_t from, size_t end, float *out)
    {
        *out = 0;
        return walk(from, end, [&](uint16_t id, size_t at, size_t chunk_end, size_t *next) {
            byte_reader r = data(at, chunk_end);
            // An integer here counts hundredths: 50 becomes 0.5.
            if (id == 0x0030) {
                uint16_t p = 0;
                if (!r.u16le(&p))
                    return fail("percentage chunk 0x0030 is cut off");
                *out = p * 0.01f;
            } else if (id == 0x0031) {
                if (!r.f32le(out))
                    return fail("percentage chunk 0x0031 is cut off");
            } else {
                return true;
            }
            *next = at + r.pos;
            return true;
        });
    }

    // A case that ends in break lets reading go on right behind the bytes it took, so chunks
    // stored after a name or value still reach this method. One that returns true leaves next at
    // the chunk's end.
    bool material_chunk(material *mat, uint16_t id, size_t at, size_t end, size_t *next)
    {
        byte_reader r = data(at, end);
        switch (id) {
        case 0xA000:
            if (!name(r, &mat->name, id))
                return false;
            break;
        case 0xA010:
        case 0xA020:
        case 0xA030:
            return colour(at, end, id == 0xA010 ? mat->ambient : id == 0xA020 ? mat->diffuse : mat->specular);
        case 0xA040:
        case 0xA041:
        case 0xA050:
            return percentage(at, end,
                              id == 0xA040 ? &mat->shininess
                                           : id == 0xA041 ? &mat->shininess_strength : &mat->transparency);
        case 0xA081:
            mat->two_sided = 1;
            break;
        case 0xA200:
            return walk(at, end, [&](uint16_t cid, size_t cat, size_t cend, size_t *cnext) {
                return material_chunk(mat, cid, cat, cend, cnext);
            });
        case 0xA300:
            if (!name(r, &mat->map_file, id))
                return false;
            mat->texture = 1;
            break;
        case 0xA351: {
            uint16_t tiling = 0;
            if (!r.u16le(&tiling))
                return fail("chunk 0xA351 is cut off");
            // Read unsigned and kept signed: 0xFFFF becomes -1.
            mat->map_tiling = (int16_t)tiling;
            break;
        }
        case 0xA354:
        case 0xA356:
        case 0xA358:
        case 0xA35A:
        case 0xA35C: {
            float *field = id == 0xA354 ? &mat->map_u_scale
                           : id == 0xA356 ? &mat->map_v_scale
                           : id == 0xA358 ? &mat->map_u_offset
                           : id == 0xA35A ? &mat->map_v_offset
                                          : &mat->map_rotation;
            if (!r.f32le(field))
                return fail("chunk 0x%04X is cut off", id);
            break;
        }
        default:
            return true;   // skipped: *next is the chunk's end
        }
        *next = at + r.pos;
        return true;
    }

    // Works on the object main_chunk added last. Lists are used as they are found: a material
    // group looks only at the faces and materials read before it, while vertex numbers in faces
    // are left to check_faces.
    bool object_chunk(uint16_t id, size_t at, size_t end, size_t *next)
    {
        model_object &o = *object;
        byte_reader r = data(at, end);
        switch (id) {
        case 0x4100:
            return walk(at, end, [&](uint16_t cid, size_t cat, size_t cend, size_t *cnext) {
                return object_chunk(cid, cat, cend, cnext);
            });
        case 0x4110: {
            uint16_t n = 0;
            if (!r.u16le(&n))
                return fail("a vertex list of object '%s' is cut off", o.name.c_str());
            if (!count_fits(r, n, 12, id))
                return false;
            o.vertices.assign(n, model_vertex{});
            for (model_vertex &v : o.vertices) {
                float x = 0, y = 0, z = 0;
                r.f32le(&x), r.f32le(&y), r.f32le(&z);
                // One such value would spread into the normals of the faces at this vertex.
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                    return fail("object '%s' has a vertex that is not a finite number", o.name.c_str());
                // Z up in the file, Y up here.
                v.position[0] = x;
                // (1, 2, 3) becomes (1, 3, -2). This is a rotation, not a mirror image, so the
                // faces keep their winding and their normals still point to the same side.
                v.position[1] = z;
                v.position[2] = -y;
            }
            break;
        }
        case 0x4120: {
            uint16_t n = 0;
            if (!r.u16le(&n))
                return fail("a face list of object '%s' is cut off", o.name.c_str());
            if (!count_fits(r, n, 8, id))
                return false;
            o.faces.assign(n, model_face{});
            // Sized once, before any span is taken from it: growing it later could leave the
            // faces' spans pointing at freed memory.
            o.corner_store.assign((size_t)n * 3, model_corner{});
            model_corner *corner = o.corner_store.data();
            for (model_face &f : o.faces) {
                uint16_t abc[3] = {};
                r.u16le(&abc[0]), r.u16le(&abc[1]), r.u16le(&abc[2]), r.u16le(&f.flags);
                f.corner_count = 3;
                f.corners = std::span<model_corner>(corner, 3);
                for (int k = 0; k < 3; k++)
                    corner[k].vertex = abc[k];
                corner += 3;
            }
            // Twelve faces take 2 + 12 * 8 = 98 bytes; whatever the chunk holds beyond them is
            // walked as further chunks, so material groups stored there are found.
            break;
        }
        case 0x4130: {
            std::string group;
            uint16_t k = 0;
            if (!name(r, &group, id))
                return false;
            if (!r.u16le(&k))
                return fail("a material group of object '%s' is cut off", o.name.c_str());
            if (!count_fits(r, k, 2, id))
                return false;
            // Case is ignored. main_chunk puts new materials at the front, so of two with one name
            // the later in the file is found. With no match the faces get a null material.
            material *found = nullptr;
            for (material *mat = m->materials; mat && !found; mat = mat->next)
                if (strcasecmp(mat->name.c_str(), group.c_str()) == 0)
                    found = mat;
            int dropped = 0;
            for (uint16_t i = 0; i < k; i++) {
                uint16_t face = 0;
                r.u16le(&face);
                // The number comes from the file and may lie beyond the list, or no list may have
                // been read; such entries are counted for a single warning below.
                if (face < o.faces.size())
                    o.faces[face].material = found;
                else
                    dropped++;
            }
            if (dropped)
                warn("material group '" + group + "' of object '" + o.name + "' names " + std::to_string(dropped) +
                     " faces the object does not have");
            break;
        }
        case 0x4140: {
            uint16_t n = 0;
            if (!r.u16le(&n))
                return fail("texture coordinates of object '%s' are cut off", o.name.c_str());
            if (!count_fits(r, n, 8, id))
                return false;
            uv_set *set = new uv_set;
            set->kind = UV_PER_VERTEX;
            set->entries.resize(n);
            for (uint16_t i = 0; i < n; i++) {
                uv_entry &e = set->entries[i];
                r.f32le(&e.u), r.f32le(&e.v);
                e.vertex = i;
                e.polygon = 0;
            }
            // Put in front of the list, so the last set read is the one model_read_3ds gives to
            // the corners.
            set->next = o.uv_sets;
            o.uv_sets = set;
            o.uv_set_count++;
            break;
        }
        default:
            return true;
        }
        *next = at + r.pos;
        return true;
    }

    bool main_chunk(uint16_t id, size_t at, size_t end, size_t *)
    {
        switch (id) {
        case 0x3D3D:
            return walk(at, end, [&](uint16_t cid, size_t cat, size_t cend, size_t *cnext) {
                return main_chunk(cid, cat, cend, cnext);
            });
        case 0x4000: {
            // Cameras and lights are named objects too: they add an object
            // without vertices or faces.
            object = model_add_object(m);
            byte_reader r = data(at, end);
            if (!name(r, &object->name, id))
                return false;
            return walk(at + r.pos, end, [&](uint16_t cid, size_t cat, size_t cend, size_t *cnext) {
                return object_chunk(cid, cat, cend, cnext);
            });
        }
        case 0xAFFF: {
            material *mat = material_new();
            // Linked before it is read, so ~model frees it even if a chunk in it is damaged.
            mat->next = m->materials;
            m->materials = mat;
            m->material_count++;
            return walk(at, end, [&](uint16_t cid, size_t cat, size_t cend, size_t *cnext) {
                return material_chunk(mat, cid, cat, cend, cnext);
            });
        }
        default:
            return true;
        }
    }
};

// Every face must name vertices its object has (the drawing code indexes
// with them); texture coordinates missing for some vertices read as (0, 0).
bool check_faces(model *m, std::string *problem)
{
    // Run when the whole file is read, as a face list may precede its vertices, and before
    // object_normals, which uses the numbers unchecked. The transparent lists are still empty
    // then.
    for (const model_object &o : m->objects)
        for (size_t i = 0; i < o.faces.size(); i++)
            for (const model_corner &c : o.faces[i].corners)
                if (c.vertex >= o.vertices.size()) {
                    char text[320];
                    std::snprintf(text, sizeof text, "face %zu of object '%s' names vertex %u of %zu", i,
                                  o.name.c_str(), c.vertex, o.vertices.size());
                    *problem = text;
                    return false;
                }
    return true;
}

} // namespace

model_read_status model_read_3ds(const void *bytes, size_t size, std::unique_ptr<model> *out, std::string *problem,
                                 std::vector<std::string> *warnings)
{
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    // The size is tested first, so the two bytes exist. On this status neither out nor problem has
    // been touched, and another reader may try the same bytes.
    if (size < 6 || b[0] != 0x4D || b[1] != 0x4D)
        return MODEL_NOT_THIS_FORMAT;
    // Owned here until success: each early return below frees what was read so far.
    auto m = std::make_unique<model>();
    reader_3ds rd{{problem, warnings}, b, size, m.get(), nullptr};
    // The main chunk is walked like any other; a length beyond the file is
    // a damaged file, not a shorter walk.
    if (!rd.walk(0, size, [&](uint16_t id, size_t at, size_t end, size_t *next) {
            if (id != 0x4D4D)
                return rd.fail("data after the main chunk");
            if (!rd.walk(at, end, [&](uint16_t cid, size_t cat, size_t cend, size_t *cnext) {
                    return rd.main_chunk(cid, cat, cend, cnext);
                }))
                return false;
            *next = size;   // what follows the main chunk is not read
            return true;
        }))
        return MODEL_DAMAGED;
    if (!check_faces(m.get(), problem))
        return MODEL_DAMAGED;
    for (model_object &o : m->objects) {
        if (!o.uv_sets)
            continue;
        const std::vector<uv_entry> &uv = o.uv_sets->entries;
        size_t missing = 0;
        for (model_face &f : o.faces)
            for (model_corner &c : f.corners) {
                // Entries stand in vertex order, so the vertex number finds its coordinates
                // directly. A corner beyond the list keeps the ones it was made with.
                if (c.vertex < uv.size()) {
                    c.u = uv[c.vertex].u;
                    c.v = uv[c.vertex].v;
                } else {
                    missing++;
                }
            }
        if (missing)
            rd.warn("object '" + o.name + "' has texture coordinates for " + std::to_string(uv.size()) + " of " +
                    std::to_string(o.vertices.size()) + " vertices");
    }
    m->format = MODEL_FORMAT_3DS;
    *out = std::move(m);
    return MODEL_READ_OK;
}

std::unique_ptr<model> model_from_bytes(const void *bytes, size_t size, std::string *problem,
                                        std::vector<std::string> *warnings)
{
    std::unique_ptr<model> m;
    problem->clear();
    model_read_status status = model_read_3ds(bytes, size, &m, problem, warnings);
    // Only a file without the 3D Studio mark goes to the next reader; a damaged one is final and
    // its message stays.
    if (status == MODEL_NOT_THIS_FORMAT)
        status = model_read_lwo(bytes, size, &m, problem, warnings);
    if (status != MODEL_READ_OK)
        return nullptr;
    // Normals come first: they are computed over o.faces, and the split then moves the transparent
    // faces out with their normals already set.
    model_compute_normals(m.get());
    model_split_transparent(m.get());
    return m;
}
