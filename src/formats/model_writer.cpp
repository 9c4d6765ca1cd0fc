// 3D Studio and LWO2 writers over generated meshes.
#include "formats/model_writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

namespace {

// Builds meshes from a few parameters and turns scenes into the bytes of two chunked binary
// formats. The make_ functions fill points with uvs, and polygons with polygon_material, in step,
// and the writers index these pairs together. A chunk's size stands before its body, so both
// writers build the innermost bodies first as strings and wrap them outwards. write_3ds stores
// counts and indices in 16 bits and does not split anything itself, so large objects must go
// through split_for_3ds beforehand. write_lwo stores point indices in a variable length and takes
// objects whole.
constexpr float PI = 3.14159265358979f;

// --- little-endian 3DS chunks ------------------------------------------------------

void le16(std::string &out, unsigned v)
{
    out += (char)(v & 0xFF);
    out += (char)((v >> 8) & 0xFF);
}

void le32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += (char)((v >> (8 * i)) & 0xFF);
}

void lef(std::string &out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    le32(out, bits);
}

// The size counts the chunk's own header, 2 bytes of id and 4 of size. In colour_chunk, three
// floats make 12 bytes, the inner chunk says 18 and the outer one 24.
std::string chunk(unsigned id, const std::string &body)
{
    std::string out;
    le16(out, id);
    le32(out, (uint32_t)(6 + body.size()));
    return out + body;
}

std::string cstr(const std::string &s)
{
    return s + std::string(1, '\0');
}

std::string colour_chunk(unsigned id, const std::array<float, 3> &c)
{
    std::string rgb;
    for (float v : c)
        lef(rgb, v);
    return chunk(id, chunk(0x0010, rgb));
}

// Stores a fraction as a rounded whole percentage: 0.25 is written as 25.
std::string percent_chunk(unsigned id, float value)
{
    std::string p;
    le16(p, (unsigned)std::lround(value * 100));
    return chunk(id, chunk(0x0030, p));
}

// --- big-endian LWO2 chunks ------------------------------------------------------

void be16(std::string &out, unsigned v)
{
    out += (char)((v >> 8) & 0xFF);
    out += (char)(v & 0xFF);
}

void be32(std::string &out, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        out += (char)((v >> (8 * i)) & 0xFF);
}

void bef(std::string &out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    be32(out, bits);
}

// A variable-length index: two bytes below 0xFF00, otherwise a 0xFF mark and 24 bits. The first
// byte tells a reader which form it has, since the short form cannot begin with 0xFF: 0xFEFF gives
// FE FF, while 0xFF00 gives FF 00 FF 00.
void vx(std::string &out, uint32_t v)
{
    if (v < 0xFF00) {
        be16(out, v);
    } else {
        out += (char)0xFF;
        out += (char)((v >> 16) & 0xFF);
        out += (char)((v >> 8) & 0xFF);
        out += (char)(v & 0xFF);
    }
}

// The terminator is followed by a second NUL where needed to make the length even: "uv" takes 4
// bytes and "" takes 2.
std::string s0(const std::string &s)
{
    std::string out = s + std::string(1, '\0');
    if (out.size() & 1)
        out += '\0';
    return out;
}

std::string iff(const char *id, const std::string &body)
{
    std::string out(id, 4);
    be32(out, (uint32_t)body.size());
    out += body;
    // The pad byte keeps the next chunk on an even offset and is not counted in the size written
    // above.
    if (body.size() & 1)
        out += '\0';
    return out;
}

// The size has 16 bits here, so a body must stay below 65536 bytes. No pad is added either: bodies
// must come with an even length, as those built below do.
std::string sub(const char *id, const std::string &body)
{
    std::string out(id, 4);
    be16(out, (unsigned)body.size());
    return out + body;
}

} // namespace

gen_object make_torus(const std::string &name, float major, float minor, int segments, int sides, int material)
{
    gen_object o;
    o.name = name;
    for (int i = 0; i < segments; i++)
        for (int j = 0; j < sides; j++) {
            const float a = 2 * PI * i / segments, b = 2 * PI * j / sides;
            // The distance from the Y axis, which the ring runs around: major + minor on the
            // outside (b = 0), major - minor on the inside.
            const float ring = major + minor * std::cos(b);
            // The minus on z makes the triangles below wind counter-clockwise seen from outside.
            o.points.push_back({ring * std::cos(a), minor * std::sin(b), -ring * std::sin(a)});
            o.uvs.push_back({(float)i / segments, (float)j / sides});
        }
    for (int i = 0; i < segments; i++)
        for (int j = 0; j < sides; j++) {
            // The last segment and the last side join back to the first ones. With 4 segments of 3
            // sides, i = 3 and j = 2 give p00 = 11, p10 = 2, p11 = 0 and p01 = 9.
            const int i2 = (i + 1) % segments, j2 = (j + 1) % sides;
            const int p00 = i * sides + j, p10 = i2 * sides + j, p11 = i2 * sides + j2, p01 = i * sides + j2;
            o.polygons.push_back({p00, p10, p11});
            o.polygons.push_back({p00, p11, p01});
            o.polygon_material.push_back(material);
            o.polygon_material.push_back(material);
        }
    return o;
}

gen_object make_sphere(const std::string &name, float radius, int slices, int stacks, int material)
{
    gen_object o;
    o.name = name;
    // Both loops include their end: the column j = slices lies where j = 0 does but carries u = 1
    // instead of 0, so the texture does not run backwards across the seam. Each pole is likewise a
    // whole row of points.
    for (int i = 0; i <= stacks; i++)
        for (int j = 0; j <= slices; j++) {
            const float phi = PI * i / stacks, theta = 2 * PI * j / slices;
            o.points.push_back({radius * std::sin(phi) * std::cos(theta), radius * std::cos(phi),
                                -radius * std::sin(phi) * std::sin(theta)});
            o.uvs.push_back({(float)j / slices, (float)i / stacks});
        }
    for (int i = 0; i < stacks; i++)
        for (int j = 0; j < slices; j++) {
            // A row holds slices + 1 points, and the doubled seam column makes wrapping
            // unnecessary. With 8 slices, i = 1 and j = 2 give 11, 12, 20 and 21.
            const int p00 = i * (slices + 1) + j, p01 = p00 + 1, p10 = p00 + slices + 1, p11 = p10 + 1;
            // In the top row p00 and p01 meet at the pole, and in the bottom row p10 and p11 do,
            // so one triangle of each cell there would have no area and is left out. 8 slices and
            // 4 stacks give 8 + 16 + 16 + 8 = 48 triangles.
            if (i > 0) {
                o.polygons.push_back({p00, p10, p01});
                o.polygon_material.push_back(material);
            }
            if (i < stacks - 1) {
                o.polygons.push_back({p01, p10, p11});
                o.polygon_material.push_back(material);
            }
        }
    return o;
}

gen_object make_cube(const std::string &name, float h, int a, int b)
{
    gen_object o;
    o.name = name;
    // Each side: its normal axis and the two axes spanning it, wound counter-
    // clockwise seen from outside.
    const float sides[6][4][3] = {
        {{h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}},       // +x
        {{-h, h, h}, {h, h, h}, {h, h, -h}, {-h, h, -h}},       // +y
        {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}},       // +z
        {{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}},   // -x
        {{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}},   // -y
        {{h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}},   // -z
    };
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int s = 0; s < 6; s++) {
        // Sides share no points, because a corner needs a different uv on each side it belongs to:
        // 24 points in all.
        const int base = (int)o.points.size();
        for (int k = 0; k < 4; k++) {
            o.points.push_back({sides[s][k][0], sides[s][k][1], sides[s][k][2]});
            o.uvs.push_back({uv[k][0], uv[k][1]});
        }
        o.polygons.push_back({base, base + 1, base + 2, base + 3});
        o.polygon_material.push_back(s < 3 ? a : b);
    }
    return o;
}

gen_object make_plane(const std::string &name, float h, int material)
{
    gen_object o;
    o.name = name;
    o.points = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    o.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    o.polygons = {{0, 1, 2, 3}};
    o.polygon_material = {material};
    return o;
}

void translate(gen_object *o, float x, float y, float z)
{
    for (auto &p : o->points) {
        p[0] += x;
        p[1] += y;
        p[2] += z;
    }
}

std::vector<gen_object> split_for_3ds(const gen_object &o)
{
    constexpr size_t MAX = 65535;
    std::vector<gen_object> parts;
    size_t triangles = 0;
    // Counts triangles as write_3ds will fan them: a polygon of n points gives n - 2, and one of
    // fewer than three gives none.
    for (const auto &p : o.polygons)
        triangles += p.size() >= 3 ? p.size() - 2 : 0;
    // An object that fits comes back as a single copy under its own name, without a number.
    if (triangles <= MAX && o.points.size() <= MAX) {
        parts.push_back(o);
        return parts;
    }
    gen_object part;
    std::map<int, int> remap;
    size_t part_triangles = 0;
    // Closes the current part and names it by its place: "name_0", "name_1". The remap goes with
    // it, since its indices refer to the points of that part alone. An empty part is not stored,
    // so the call is harmless before the first polygon.
    auto flush = [&] {
        if (part.polygons.empty())
            return;
        part.name = o.name + "_" + std::to_string(parts.size());
        parts.push_back(std::move(part));
        part = gen_object{};
        remap.clear();
        part_triangles = 0;
    };
    for (size_t i = 0; i < o.polygons.size(); i++) {
        const auto &poly = o.polygons[i];
        const size_t t = poly.size() >= 3 ? poly.size() - 2 : 0;
        // Tested before the polygon is added, as if all its points were new, so a part may close a
        // few points early. A polygon stays whole within one part. 70000 triangles sharing few
        // points give parts of 65535 and 4465.
        if (part_triangles + t > MAX || part.points.size() + poly.size() > MAX)
            flush();
        std::vector<int> mapped;
        for (int p : poly) {
            auto it = remap.find(p);
            // A point is copied when a part first uses it, so one on the border between two parts
            // ends up in both, and one that no polygon uses is dropped.
            if (it == remap.end()) {
                it = remap.emplace(p, (int)part.points.size()).first;
                part.points.push_back(o.points[(size_t)p]);
                if (!o.uvs.empty())
                    part.uvs.push_back(o.uvs[(size_t)p]);
            }
            mapped.push_back(it->second);
        }
        part.polygons.push_back(mapped);
        part.polygon_material.push_back(o.polygon_material[i]);
        part_triangles += t;
    }
    // The last part has not reached a limit, so it is still open here.
    flush();
    return parts;
}

std::string write_3ds(const gen_scene &scene)
{
    std::string editor;
    for (const gen_material &m : scene.materials) {
        std::string body = chunk(0xA000, cstr(m.name));
        body += colour_chunk(0xA010, {m.diffuse[0] * 0.2f, m.diffuse[1] * 0.2f, m.diffuse[2] * 0.2f});
        body += colour_chunk(0xA020, m.diffuse);
        body += colour_chunk(0xA030, m.specular);
        body += percent_chunk(0xA040, m.shininess);
        body += percent_chunk(0xA050, m.transparency);
        if (!m.map.empty())
            body += chunk(0xA200, percent_chunk(0x0030, 1) + chunk(0xA300, cstr(m.map)));
        editor += chunk(0xAFFF, body);
    }
    for (const gen_object &o : scene.objects) {
        std::string vertices;
        // le16 keeps the low 16 bits, so more than 65535 points would leave a wrong count.
        le16(vertices, (unsigned)o.points.size());
        // (x, y, z) becomes (x, -z, y): (1, 2, 3) is written as 1, -3, 2. This is a rotation, not
        // a mirroring, so the winding of the faces still holds.
        for (const auto &p : o.points) {
            lef(vertices, p[0]);   // Z up in the file
            lef(vertices, -p[2]);
            lef(vertices, p[1]);
        }
        std::string mesh = chunk(0x4110, vertices);
        if (!o.uvs.empty()) {
            std::string uv;
            le16(uv, (unsigned)o.uvs.size());
            for (const auto &t : o.uvs) {
                lef(uv, t[0]);
                lef(uv, t[1]);
            }
            mesh += chunk(0x4140, uv);
        }
        std::string faces;
        // Lists triangle numbers, not polygon numbers, under each material: if polygon 0 is a quad
        // it owns faces 0 and 1, and polygon 1 starts at 2.
        std::map<int, std::vector<unsigned>> groups;
        unsigned count = 0;
        // Kept apart from `faces` because the count stands before the records and is known when
        // all are made.
        std::string records;
        for (size_t i = 0; i < o.polygons.size(); i++) {
            const auto &poly = o.polygons[i];
            // A fan around the first point: a quad gives (0, 1, 2) and (0, 2, 3). The shape is
            // kept for convex polygons.
            for (size_t k = 1; k + 1 < poly.size(); k++) {
                le16(records, (unsigned)poly[0]);
                le16(records, (unsigned)poly[k]);
                le16(records, (unsigned)poly[k + 1]);
                le16(records, 7);   // the edge-visibility flags exporters write
                if (o.polygon_material[i] >= 0)
                    groups[o.polygon_material[i]].push_back(count);
                count++;
            }
        }
        le16(faces, count);
        faces += records;
        for (const auto &[material, list] : groups) {
            // Groups name their material rather than number it, so names within a scene should
            // differ. The index must lie within scene.materials.
            std::string group = cstr(scene.materials[(size_t)material].name);
            le16(group, (unsigned)list.size());
            for (unsigned f : list)
                le16(group, f);
            faces += chunk(0x4130, group);
        }
        std::string smoothing;
        // One 32-bit word per triangle, so this has to follow `count`, not the number of polygons.
        for (unsigned i = 0; i < count; i++)
            le32(smoothing, 1);
        faces += chunk(0x4150, smoothing);   // read by no one here: shows that it is skipped
        mesh += chunk(0x4120, faces);
        editor += chunk(0x4000, cstr(o.name) + chunk(0x4100, mesh));
    }
    std::string version;
    le32(version, 3);
    return chunk(0x4D4D, chunk(0x0002, version) + chunk(0x3D3D, editor));
}

std::string write_lwo(const gen_scene &scene)
{
    std::string body = "LWO2";
    std::string tags;
    // The tags stand in the order of scene.materials, which lets PTAG below use polygon_material
    // as a tag index directly.
    for (const gen_material &m : scene.materials)
        tags += s0(m.name);
    body += iff("TAGS", tags);
    for (size_t n = 0; n < scene.objects.size(); n++) {
        const gen_object &o = scene.objects[n];
        std::string layer;
        be16(layer, (unsigned)n);
        be16(layer, 0);
        for (int k = 0; k < 3; k++)
            bef(layer, 0);
        layer += s0(o.name);
        body += iff("LAYR", layer);
        std::string points;
        for (const auto &p : o.points)
            for (float c : p)
                bef(points, c);
        body += iff("PNTS", points);
        if (!o.uvs.empty()) {
            std::string map = "TXUV";
            be16(map, 2);
            map += s0("uv");
            // Point indices start from 0 again in each layer, as its PNTS chunk holds that
            // object's points alone.
            for (size_t i = 0; i < o.uvs.size(); i++) {
                vx(map, (uint32_t)i);
                bef(map, 1 - o.uvs[i][0]);   // the reader flips both
                bef(map, 1 - o.uvs[i][1]);
            }
            body += iff("VMAP", map);
        }
        std::string pols = "FACE", ptag = "SURF";
        for (size_t i = 0; i < o.polygons.size(); i++) {
            be16(pols, (unsigned)o.polygons[i].size());
            for (int p : o.polygons[i])
                vx(pols, (uint32_t)p);
            // A polygon without a material gets no entry, so the polygon's index is written with
            // each tag.
            if (o.polygon_material[i] >= 0) {
                vx(ptag, (uint32_t)i);
                be16(ptag, (unsigned)o.polygon_material[i]);
            }
        }
        body += iff("POLS", pols);
        // The first four bytes are the "SURF" type; nothing beyond them means that no polygon has
        // a material, and the chunk is left out.
        if (ptag.size() > 4)
            body += iff("PTAG", ptag);
    }
    uint32_t clip_index = 0;
    for (const gen_material &m : scene.materials) {
        std::string surf = s0(m.name) + s0("");
        std::string colr;
        for (float c : m.diffuse)
            bef(colr, c);
        vx(colr, 0);
        surf += sub("COLR", colr);
        std::string diff;
        bef(diff, 1);
        vx(diff, 0);
        surf += sub("DIFF", diff);
        std::string glos;
        bef(glos, m.shininess);
        vx(glos, 0);
        surf += sub("GLOS", glos);
        if (!m.map.empty()) {
            std::string imag;
            // Numbers count the materials that have a map: with maps on the first and third of
            // three, these get 1 and 2.
            vx(imag, ++clip_index);
            // The length is given for the ENAB bytes because the string would otherwise end at its
            // leading NUL.
            std::string header = s0("\x80") + sub("CHAN", "COLR") + sub("ENAB", std::string("\0\1", 2));
            surf += sub("BLOK", sub("IMAP", header) + sub("IMAG", imag));
        }
        body += iff("SURF", surf);
    }
    // Starting again and walking the materials in the same order gives each CLIP the number its
    // surface used above; the two loops must skip the same materials.
    clip_index = 0;
    for (const gen_material &m : scene.materials) {
        if (m.map.empty())
            continue;
        std::string clip;
        be32(clip, ++clip_index);
        clip += sub("STIL", s0(m.map));
        body += iff("CLIP", clip);
    }
    return iff("FORM", body);
}
