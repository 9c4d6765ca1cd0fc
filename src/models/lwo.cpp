// The LightWave object reader (an IFF "FORM" of type "LWO2"): layers as
// objects, points, polygons, surface tags, surfaces with their colours and
// image, image clips, and texture coordinates per point and per polygon
// corner. Coordinates are used as they are: LightWave is Y up already.
#include "models/model.h"

#include "core/reader.h"
#include "models/read_report.h"

#include <cmath>
#include <cstdio>
#include <strings.h>
#include <unordered_map>

namespace {

// Reads a big-endian chunk file into a model. model_read_lwo checks the header, walks the chunks
// and passes each to reader_lwo::chunk, which picks a method by its id. Points, polygons and
// texture maps go to the current object; tags, surfaces and clips go to lists on the model.
// References between chunks are stored as raw numbers and names during the walk. Afterwards the
// corner indexes are checked, link_materials resolves surfaces and images, and copy_coordinates
// fills in the corners.
constexpr uint32_t id4(const char (&s)[5])
{
    return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 | (uint32_t)(uint8_t)s[2] << 8 |
           (uint32_t)(uint8_t)s[3];
}

// The low ten bits of a polygon's leading word hold its corner count and the rest are masked off:
// 0x0403 means three corners.
constexpr int LWO_MAX_CORNERS = 0x3FF;

// VX: a point or polygon index in two or four bytes.
bool read_vx(byte_reader &r, uint32_t *out)
{
    uint8_t b0 = 0;
    if (!r.u8(&b0))
        return false;
    // A first byte of 0xFF marks the long form and is not part of the number. The bytes 01 2C give
    // 300, while FF 01 00 00 give 65536.
    if (b0 != 0xFF) {
        uint8_t b1 = 0;
        if (!r.u8(&b1))
            return false;
        *out = (uint32_t)b0 << 8 | b1;
        return true;
    }
    uint8_t b[3];
    if (!r.u8(&b[0]) || !r.u8(&b[1]) || !r.u8(&b[2]))
        return false;
    *out = (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
    return true;
}

// S0: a zero-terminated string padded to an even length.
bool read_s0(byte_reader &r, std::string *out, read_report &report)
{
    const size_t start = r.pos;
    if (!report.name(r, out)) {
        r.failed = true;
        return false;
    }
    // The length includes the terminator: "Cube" takes five bytes, so one pad byte is skipped,
    // while "Cub" takes four and needs none.
    if ((r.pos - start) & 1 && r.remaining() > 0)
        r.pos++;   // a pad byte missing at the very end is harmless
    return true;
}

// The state of one read. The chunk methods take their byte_reader by value, so they can run
// through the data twice by resetting pos without disturbing the caller's position. A method
// returns false only for damage that ends the whole read; content that is merely not wanted
// returns true.
struct reader_lwo : read_report {
    model *m;
    model_object *object = nullptr;

    // Chunks that belong to a layer may come before the first "LAYR": they
    // go to an object of their own, as LightWave reads such files.
    model_object &current()
    {
        if (!object)
            object = model_add_object(m);
        return *object;
    }

    bool points(byte_reader r)
    {
        model_object &o = current();
        // Three four-byte floats make a point; a remainder is ignored, so 30 bytes give two
        // points.
        const size_t count = r.size / 12;
        // assign replaces what was there, so a second PNTS chunk in a layer supersedes the first.
        o.vertices.assign(count, model_vertex{});
        for (model_vertex &v : o.vertices) {
            r.f32be(&v.position[0]), r.f32be(&v.position[1]), r.f32be(&v.position[2]);
            if (!std::isfinite(v.position[0]) || !std::isfinite(v.position[1]) || !std::isfinite(v.position[2]))
                return fail("a point that is not a finite number");
        }
        return true;
    }

    bool polygons(byte_reader r)
    {
        uint32_t type = 0;
        if (!r.u32be(&type))
            return fail("a POLS chunk is cut off");
        if (type != id4("FACE"))
            return true;   // patches, bones and the like are not drawn
        // The first pass counts polygons and corners and checks that every read succeeds. This
        // lets the second pass ignore the read results and fill storage that already has its final
        // size.
        const size_t start = r.pos;
        size_t count = 0, corners = 0;
        while (!r.at_end()) {
            uint16_t w = 0;
            uint32_t index = 0;
            if (!r.u16be(&w))
                return fail("a polygon is cut off");
            for (int k = 0; k < (w & LWO_MAX_CORNERS); k++)
                if (!read_vx(r, &index))
                    return fail("a polygon is cut off");
            count++;
            corners += (size_t)(w & LWO_MAX_CORNERS);
        }
        r.pos = start;
        model_object &o = current();
        o.faces.assign(count, model_face{});
        // All corners of the object share one array. It has to reach its full size before spans
        // are taken, since growing it later would move the data away from under them.
        o.corner_store.assign(corners, model_corner{});
        model_corner *next = o.corner_store.data();
        for (model_face &f : o.faces) {
            uint16_t w = 0;
            r.u16be(&w);
            f.corner_count = (uint16_t)(w & LWO_MAX_CORNERS);
            // The spans follow one another: a triangle and then a quad take corners 0 to 2 and 3
            // to 6.
            f.corners = std::span<model_corner>(next, f.corner_count);
            next += f.corner_count;
            // -1 means no surface; link_materials skips such a face.
            f.surface = -1;
            for (model_corner &c : f.corners) {
                uint32_t index = 0;
                read_vx(r, &index);
                // The corner keeps only 16 bits, so 65536 would otherwise turn into point 0.
                // Whether the point exists is checked after all chunks have been read.
                if (index > 0xFFFF)
                    return fail("a polygon names point %u; a layer holds at most 65536", index);
                c.vertex = (uint16_t)index;
            }
        }
        return true;
    }

    bool polygon_tags(byte_reader r)
    {
        model_object &o = current();
        // Tags can only be attached to polygons already read, so a PTAG chunk ahead of its POLS
        // has no effect.
        if (o.faces.empty())
            return true;
        uint32_t type = 0;
        if (!r.u32be(&type) || type != id4("SURF") || r.size <= 4)
            return true;
        while (!r.at_end()) {
            uint32_t polygon = 0, tag = 0;
            if (!read_vx(r, &polygon) || !read_vx(r, &tag))
                return fail("a PTAG chunk is cut off");
            // A polygon number beyond the layer is ignored. The tag number is stored unchecked,
            // because the TAGS chunk may still be to come.
            if (polygon < o.faces.size())
                o.faces[polygon].surface = (int)tag;
        }
        return true;
    }

    bool texture_map(byte_reader r, bool per_corner)
    {
        uint32_t type = 0;
        uint16_t dimension = 0;
        if (!r.u32be(&type) || !r.u16be(&dimension))
            return fail("a vertex map is cut off");
        // Only two-component texture maps are kept; other vertex maps are skipped without an
        // error.
        if (type != id4("TXUV") || dimension != 2)
            return true;
        std::string name;
        if (!read_s0(r, &name, *this))
            return fail("a vertex map name has no end");
        // Entries vary in length because an index takes two or four bytes, so the count cannot be
        // had by dividing the size and needs a pass of its own.
        const size_t start = r.pos;
        size_t count = 0;
        while (!r.at_end()) {
            uint32_t index = 0;
            float uv = 0;
            // The values are discarded in this pass, which is why index and uv are read into
            // twice.
            if (!read_vx(r, &index) || (per_corner && !read_vx(r, &index)) || !r.f32be(&uv) || !r.f32be(&uv))
                return fail("a vertex map is cut off");
            count++;
        }
        r.pos = start;
        model_object &o = current();
        uv_set *set = new uv_set;
        set->kind = per_corner ? UV_PER_CORNER : UV_PER_VERTEX;
        set->entries.resize(count);
        for (uv_entry &e : set->entries) {
            uint32_t point, polygon = 0;
            read_vx(r, &point);
            if (per_corner)
                read_vx(r, &polygon);
            r.f32be(&e.u), r.f32be(&e.v);
            e.vertex = (int)point;
            e.polygon = (int)polygon;
        }
        // Added at the head, so the list runs from the newest map to the oldest; copy_coordinates
        // depends on that order.
        set->next = o.uv_sets;
        o.uv_sets = set;
        o.uv_set_count++;
        return true;
    }

    bool tags(byte_reader r)
    {
        while (!r.at_end()) {
            surface_tag *t = new surface_tag;
            if (!read_s0(r, &t->name, *this)) {
                // The tag is not in the model's list yet, so it has to be freed here.
                delete t;
                return fail("a surface tag has no end");
            }
            t->next = m->tags;
            m->tags = t;
            m->tag_count++;
        }
        return true;
    }

    bool surface(byte_reader r)
    {
        material *mat = material_new();
        // Linked before its name is read, so that a failure below still leaves the material
        // reachable from the model.
        mat->next = m->materials;
        m->materials = mat;
        m->material_count++;
        if (!read_s0(r, &mat->name, *this))
            return fail("a surface name has no end");
        // An empty source-surface name.
        uint8_t b = 0;
        // Zero bytes are skipped up to the first letter of the next sub-chunk id. That letter has
        // then been consumed, so pos steps back by one; if the data ran out instead, the failure
        // is cleared and the loop below finds nothing to read.
        while (r.u8(&b) && b == 0) {
        }
        if (!r.failed)
            r.pos--;
        r.failed = false;
        // Six bytes are a sub-chunk's header: a four-byte id and a two-byte size.
        while (r.remaining() >= 6) {
            uint32_t id = 0;
            uint16_t size = 0;
            r.u32be(&id), r.u16be(&size);
            if ((int16_t)size < 0)
                return fail("surface '%s' has a sub-chunk of negative size", mat->name.c_str());
            byte_reader sub;
            if (!r.sub(size, &sub))
                return fail("a sub-chunk of surface '%s' is longer than the surface", mat->name.c_str());
            float v[3];
            if (id == id4("COLR")) {
                // The colour is taken over only when all three components could be read.
                if (sub.f32be(&v[0]) && sub.f32be(&v[1]) && sub.f32be(&v[2]))
                    for (int k = 0; k < 3; k++)
                        mat->ambient[k] = v[k];
            } else if (id == id4("DIFF") || id == id4("GLOS")) {
                // Both values scale the colour as it stands at this moment, so COLR has to come
                // first to count. With a colour of 0.8, 0.4, 0.2, a DIFF of 0.5 gives a diffuse
                // colour of 0.4, 0.2, 0.1.
                float *target = id == id4("DIFF") ? mat->diffuse : mat->specular;
                if (sub.f32be(&v[0]))
                    for (int k = 0; k < 3; k++)
                        target[k] = v[0] * mat->ambient[k];
            } else if (id == id4("BLOK") && size > 4) {
                // A block nests its own sub-chunks with the same kind of header; all but IMAG are
                // passed over.
                while (sub.remaining() >= 6) {
                    uint32_t bid = 0;
                    uint16_t bsize = 0;
                    sub.u32be(&bid), sub.u16be(&bsize);
                    if ((int16_t)bsize < 0)
                        return fail("surface '%s' has a block of negative size", mat->name.c_str());
                    byte_reader block;
                    if (!sub.sub(bsize, &block))
                        return fail("a block of surface '%s' is longer than its parent", mat->name.c_str());
                    uint32_t clip = 0;
                    // For now texture holds a clip index, not a texture. link_materials uses it to
                    // find the file name, and a later IMAG in the same surface replaces it.
                    if (bid == id4("IMAG") && read_vx(block, &clip))
                        mat->texture = (int)clip;
                }
            }
        }
        return true;
    }

    bool clip(byte_reader r)
    {
        uint32_t index = 0, id = 0;
        uint16_t size = 0;
        if (!r.u32be(&index) || !r.u32be(&id) || !r.u16be(&size))
            return fail("a CLIP chunk is cut off");
        // Only still images are kept, and a clip of another kind is no error. A surface naming
        // such a clip ends up without a texture in link_materials.
        if (id != id4("STIL"))
            return true;
        image_clip *c = new image_clip;
        c->index = index;
        if (!read_s0(r, &c->file, *this)) {
            delete c;
            return fail("a clip's file name has no end");
        }
        c->next = m->clips;
        m->clips = c;
        m->clip_count++;
        return true;
    }

    bool chunk(uint32_t id, byte_reader r)
    {
        if (id == id4("LAYR")) {
            // Every LAYR starts a new object, even if no points follow; the layer's own header
            // fields are not read.
            object = model_add_object(m);
            return true;
        }
        if (id == id4("PNTS"))
            return points(r);
        if (id == id4("POLS"))
            return polygons(r);
        if (id == id4("PTAG"))
            return polygon_tags(r);
        if (id == id4("VMAP"))
            return texture_map(r, false);
        if (id == id4("VMAD"))
            return texture_map(r, true);
        if (id == id4("TAGS"))
            return tags(r);
        if (id == id4("SURF"))
            return surface(r);
        if (id == id4("CLIP"))
            return clip(r);
        // Unknown chunks count as handled, so the walk simply goes on to the next one.
        return true;
    }
};

void link_materials(model *m)
{
    // Names match without regard to case. The material list runs from the newest, so of two
    // surfaces with the same name the one read last is used.
    for (surface_tag *t = m->tags; t; t = t->next)
        for (material *mat = m->materials; mat && !t->material; mat = mat->next)
            if (strcasecmp(mat->name.c_str(), t->name.c_str()) == 0)
                t->material = mat;
    // Tags in file order: the list runs from the newest.
    std::vector<surface_tag *> by_index((size_t)m->tag_count);
    // Filling from the back restores the file order: tags A, B, C are listed as C, B, A, and C
    // lands at index 2, the number the faces use.
    size_t i = (size_t)m->tag_count;
    for (surface_tag *t = m->tags; t; t = t->next)
        by_index[--i] = t;
    // A surface number beyond the tags leaves the face's material as it was.
    for (model_object &o : m->objects)
        for (model_face &f : o.faces)
            if (f.surface >= 0 && (size_t)f.surface < by_index.size())
                f.material = by_index[(size_t)f.surface]->material;
    for (material *mat = m->materials; mat; mat = mat->next) {
        if (mat->texture != 0)
            for (image_clip *c = m->clips; c && mat->map_file.empty(); c = c->next)
                if (c->index == (uint32_t)mat->texture)
                    mat->map_file = c->file;
        // An index that led to no file name is reset to 0, the same value as for a surface without
        // an image.
        if (mat->map_file.empty())
            mat->texture = 0;
    }
}

// Per-corner coordinates win over per-point ones; within a kind, the map
// read last wins, and within a map the first entry. Looked up through
// indexes built once rather than a search per corner.
void copy_coordinates(model_object &o)
{
    if (!o.uv_sets)
        return;
    std::vector<uv_set *> sets;
    for (uv_set *s = o.uv_sets; s; s = s->next)
        sets.push_back(s);
    const size_t nv = o.vertices.size();
    std::vector<const uv_entry *> per_point(nv, nullptr);
    std::unordered_map<uint64_t, const uv_entry *> per_corner;
    // Both loops run backwards so that the entry which should win is written last. Going from the
    // oldest map to the newest lets the newest overwrite, and going from the last entry to the
    // first lets the first overwrite.
    for (auto s = sets.rbegin(); s != sets.rend(); ++s)
        for (auto e = (*s)->entries.rbegin(); e != (*s)->entries.rend(); ++e) {
            // The key holds the polygon in the upper 32 bits and the point in the lower: polygon 2
            // with point 5 is 2 << 32 | 5.
            if ((*s)->kind == UV_PER_CORNER)
                per_corner[(uint64_t)(uint32_t)e->polygon << 32 | (uint32_t)e->vertex] = &*e;
            else if ((size_t)e->vertex < nv)
                per_point[(size_t)e->vertex] = &*e;
        }
    for (size_t j = 0; j < o.faces.size(); j++)
        for (model_corner &c : o.faces[j].corners) {
            const uv_entry *e = nullptr;
            if (!per_corner.empty()) {
                auto it = per_corner.find((uint64_t)j << 32 | c.vertex);
                if (it != per_corner.end())
                    e = it->second;
            }
            // A corner without an entry of its own falls back to its point's entry; with neither,
            // it keeps the coordinates it had.
            if (!e && c.vertex < nv)
                e = per_point[c.vertex];
            if (e) {
                // Both directions are flipped, so (0.25, 0) becomes (0.75, 1).
                c.u = 1 - e->u;
                c.v = 1 - e->v;
            }
        }
}

} // namespace

// MODEL_NOT_THIS_FORMAT comes back without touching problem, whereas MODEL_DAMAGED comes with a
// text in it. The model is handed to out only on success; on every other path it is destroyed
// here.
model_read_status model_read_lwo(const void *bytes, size_t size, std::unique_ptr<model> *out, std::string *problem,
                                 std::vector<std::string> *warnings)
{
    byte_reader r(bytes, size);
    uint32_t form = 0, length = 0, type = 0;
    if (!r.u32be(&form) || !r.u32be(&length) || !r.u32be(&type) || form != id4("FORM"))
        return MODEL_NOT_THIS_FORMAT;
    if (type == id4("LWOB") || type == id4("LXOB")) {
        *problem = type == id4("LWOB") ? "a LightWave 5 object (LWOB) is not supported: save it as LWO2"
                                       : "a LightWave LXOB object is not supported: save it as LWO2";
        return MODEL_DAMAGED;
    }
    if (type != id4("LWO2"))
        return MODEL_NOT_THIS_FORMAT;
    auto m = std::make_unique<model>();
    reader_lwo rd{{problem, warnings}, m.get(), nullptr};
    // A file shorter than its FORM length: the chunks it holds whole are read.
    size_t end = (size_t)length + 8 < size ? (size_t)length + 8 : size;
    // The FORM length leaves out the eight bytes of its id and length, so 100 ends at offset 108.
    // A length of 2 would end at 10, before the 12 header bytes already read, and is raised to 12
    // so that the subtraction in the loop cannot wrap.
    if (end < r.pos)
        end = r.pos;   // a FORM too short for its own type holds no chunk
    if ((size_t)length + 8 > size)
        rd.warn("the file is shorter than its FORM length");
    while (r.pos + 8 <= end) {
        uint32_t id = 0, n = 0;
        r.u32be(&id), r.u32be(&n);
        byte_reader data;
        if (n > end - r.pos) {
            // An oversized chunk is forgiven only in a file already known to be cut short, where
            // the chunks before it are kept. In a complete file it means damage.
            if ((size_t)length + 8 > size) {
                rd.warn("a chunk cut off at the end of the file was left out");
                break;
            }
            *problem = "a chunk is longer than the file's FORM";
            return MODEL_DAMAGED;
        }
        r.sub(n, &data);
        // The chunk gets a reader limited to its own bytes, so a method cannot run on into the
        // next chunk.
        if (!rd.chunk(id, data))
            return MODEL_DAMAGED;
        // IFF pads odd chunks to an even length.
        if ((n & 1) && r.pos < end)
            r.pos++;
    }
    // This waits until the walk is over because a POLS chunk may come before its PNTS, and a later
    // PNTS may change the number of points.
    for (const model_object &o : m->objects)
        for (size_t i = 0; i < o.faces.size(); i++)
            for (const model_corner &c : o.faces[i].corners)
                if (c.vertex >= o.vertices.size()) {
                    char text[256];
                    std::snprintf(text, sizeof text, "polygon %zu of layer %zu names point %u of %zu", i,
                                  (size_t)(&o - m->objects.data()), c.vertex, o.vertices.size());
                    *problem = text;
                    return MODEL_DAMAGED;
                }
    // Tags, surfaces and clips may come in any order, so they can be matched only once all of them
    // are in.
    link_materials(m.get());
    for (model_object &o : m->objects)
        copy_coordinates(o);
    m->format = MODEL_FORMAT_LWO;
    *out = std::move(m);
    return MODEL_READ_OK;
}
