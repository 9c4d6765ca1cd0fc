// The thirteen render modes, lit drawing with its transparent second pass,
// and bump mapping against a light at the current camera through a
// normalization cube map.
#include "models/render.h"

#include "core/messages.h"
#include "core/script.h"
#include "gfx/glcaps.h"
#include "gfx/texture.h"
#include "models/camera.h"
#include "models/mesh.h"
#include "models/model.h"
#include "models/vecmath.h"

#include <cmath>

// Draws a model as a chain of layers, where each layer is a pass over the same geometry with its
// own mode, colour, blending and culling. model_draw_layers walks the chain and sets blending and
// colour, then model_draw_layer picks the drawing helper for the mode. Helpers that call buffered
// have two paths meant to show the same picture: from the mesh buffers, or polygon by polygon when
// it returns null. Transparent faces are drawn by the lit modes only. The GL state is shared by
// all layers, so a change that a mode does not put back reaches the next one.
const name_value render_modes[RENDER_MODE_COUNT] = {
    {"vertexes", RENDER_VERTEXES},   {"wireframe", RENDER_WIREFRAME}, {"color", RENDER_COLOR},
    {"flat", RENDER_FLAT},           {"shaded", RENDER_SHADED},       {"normals", RENDER_NORMALS},
    {"texture", RENDER_TEXTURE},     {"environment", RENDER_ENVIRONMENT}, {"cell", RENDER_CELL},
    {"outline", RENDER_OUTLINE},     {"bump", RENDER_BUMP},           {"glsl", RENDER_GLSL},
    {"binormal", RENDER_BINORMAL},
};

// GL name of the cube map shared by every bump layer. It stays -1 until build_cube_map gets a
// name, so a failed build is tried again at the next bump draw.
GLint normalization_cube_map = -1;
// When true, buffered returns null and model_draw_points leaves its vertex array, so everything
// goes through glBegin and glEnd.
bool render_per_polygon = false;

model_layer::~model_layer()
{
    // A slot is given back only by the layer that owns it; a layer without texture_owned leaves
    // its slot alone.
    if (texture_owned)
        tex_release(texture);
    // The rest of the list is released one by one, not by recursion.
    std::unique_ptr<model_layer> rest = std::move(next);
    // The assignment empties the node's next before deleting the node, so the nested destructor
    // finds no list to walk. Stack use stays constant however long the chain is.
    while (rest)
        rest = std::move(rest->next);
}

namespace {

// normalization_cube_face has half of this size written into it as 16, so the two must change
// together.
constexpr int CUBE_SIZE = 32;

// The buffers to draw from, or null to draw every polygon on its own.
model_mesh *buffered(model *m) { return render_per_polygon ? nullptr : mesh_update(m); }

// Every object's opaque faces from its buffers with the given arrays (and
// the bump mode's light vectors). Objects without texture coordinates are
// left out when the coordinates are asked for, as these modes leave them.
void draw_opaque(model *m, model_mesh *mesh, unsigned attribs, bool light = false)
{
    // The mesh's objects are matched to the model's by index, so both lists must have the same
    // length and order.
    for (size_t i = 0; i < m->objects.size(); i++) {
        if ((attribs & MESH_UV) && m->objects[i].uv_set_count == 0)
            continue;
        object_mesh &om = mesh->objects[i];
        mesh_bind(om, attribs);
        if (light)
            mesh_bind_light(om, m->objects[i]);
        mesh_draw(0, om.opaque_count);
        mesh_unbind();
    }
}

void draw_object_positions(const model_object &o)
{
    const model_vertex *v = o.vertices.data();
    for (const model_face &f : o.faces) {
        glBegin(GL_POLYGON);
        for (const model_corner &c : f.corners)
            glVertex3fv(v[c.vertex].position);
        glEnd();
    }
}

// Each polygon with the positions of its corners only. Outlined, a polygon
// of more than three corners shows no inner edges: such objects are drawn
// polygon by polygon.
void draw_positions(model *m, bool lines)
{
    model_mesh *mesh = buffered(m);
    for (size_t i = 0; i < m->objects.size(); i++) {
        if (!mesh || (lines && mesh->objects[i].has_polygons)) {
            draw_object_positions(m->objects[i]);
            continue;
        }
        object_mesh &om = mesh->objects[i];
        if (lines) {
            // Outlined triangles go through the driver's slower path for
            // unfilled polygons, which takes unshared corners faster.
            mesh_bind_flat(om, m->objects[i], m->revision);
            mesh_draw_flat(0, om.opaque_count);
        } else {
            mesh_bind(om, 0);
            mesh_draw(0, om.opaque_count);
        }
        mesh_unbind();
    }
}

// Draws one face list polygon by polygon. applied carries the last material set from one call to
// the next, so a material is sent again only when it changes, even across objects and from the
// opaque to the transparent pass. A face without a material keeps whatever was applied before it.
void draw_lit_faces(const model_object &o, const std::vector<model_face> &faces, bool smooth, const material **applied)
{
    const model_vertex *v = o.vertices.data();
    for (const model_face &f : faces) {
        if (f.material && f.material != *applied) {
            material_apply(f.material);
            *applied = f.material;
        }
        glBegin(GL_POLYGON);
        // Flat shading needs one normal for the whole polygon, set before its first corner.
        // Passing the address of x relies on the vector's three floats lying side by side.
        if (!smooth)
            glNormal3fv(&f.normal.x);
        for (const model_corner &c : f.corners) {
            if (smooth)
                glNormal3fv(v[c.vertex].normal);
            glVertex3fv(v[c.vertex].position);
        }
        glEnd();
    }
}

// Lights the model with GL_LIGHT0 in the layer's colour, using vertex normals when smooth and face
// normals otherwise. Only the light's colours are set here; its position stays as the GL has it.
void draw_lit(model *m, const model_layer *layer, bool smooth)
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float ambient[4] = {0, 0, 0, 1};
    // The layer's own alpha is not used here: with lighting on, alpha comes from the material's
    // diffuse colour, set by material_apply.
    const float colour[4] = {layer->color[0], layer->color[1], layer->color[2], 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, colour);
    glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
    // Starts as null so that the first face or run with a material sends it, whatever an earlier
    // layer left in the GL.
    const material *applied = nullptr;
    model_mesh *mesh = buffered(m);
    if (!mesh) {
        for (const model_object &o : m->objects)
            draw_lit_faces(o, o.faces, smooth, &applied);
        if (m->transparent_object_count != 0) {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            for (const model_object &o : m->objects)
                draw_lit_faces(o, o.transparent_faces, smooth, &applied);
        }
    } else {
        // One pass over all objects, drawing either the opaque or the transparent runs. The arrays
        // are bound once per object and shared by its runs; flat drawing needs the separate arrays
        // of mesh_bind_flat, where corners are not shared and each can carry its face's normal.
        auto pass = [&](bool transparent) {
            for (size_t i = 0; i < m->objects.size(); i++) {
                object_mesh &om = mesh->objects[i];
                if (smooth)
                    mesh_bind(om, MESH_NORMAL);
                else
                    mesh_bind_flat(om, m->objects[i], m->revision);
                for (const mesh_run &r : transparent ? om.transparent_runs : om.runs) {
                    if (r.mat && r.mat != applied) {
                        material_apply(r.mat);
                        applied = r.mat;
                    }
                    if (smooth)
                        mesh_draw(r.first, r.count);
                    else
                        mesh_draw_flat(r.first, r.count);
                }
                mesh_unbind();
            }
        };
        pass(false);
        // Transparent faces come after the opaque faces of all objects, so that they blend over a
        // finished picture. The blend function set here replaces the layer's own and is not put
        // back; model_draw_layers sets it afresh for each layer.
        if (m->transparent_object_count != 0) {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            pass(true);
        }
    }
    glShadeModel(GL_FLAT);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
}

// Draws a line for each opaque face, from the mean of its corners along the face normal. With
// corners at x = 0, 3 and 6 the line starts at x = 3. A degenerate face has a zero normal, so its
// line has no length.
void draw_normals(const model *m)
{
    glBegin(GL_LINES);
    for (const model_object &o : m->objects) {
        const model_vertex *v = o.vertices.data();
        for (const model_face &f : o.faces) {
            // Points and two-corner lines have no facing; skipping them also keeps the division
            // below away from a zero count.
            if (f.corner_count <= 2)
                continue;
            float c[3] = {0, 0, 0};
            for (const model_corner &k : f.corners)
                for (int i = 0; i < 3; i++)
                    c[i] += v[k.vertex].position[i];
            for (float &x : c)
                x /= (float)f.corner_count;
            glVertex3fv(c);
            // The normal has unit length, so the line is 10 units long in the model's own scale.
            glVertex3f(c[0] + 10 * f.normal.x, c[1] + 10 * f.normal.y, c[2] + 10 * f.normal.z);
        }
    }
    glEnd();
}

// Binds a face's map; false for a face of a material without one, which
// this mode leaves out.
bool bind_map(const material *mat, int *bound)
{
    // bound lets runs of faces with the same map skip the bind. Callers start it at -1, which no
    // valid slot equals, so the first map is bound in any case.
    if (mat && mat->texture != 0) {
        if (mat->texture != *bound) {
            tex_bind(mat->texture);
            *bound = mat->texture;
        }
        return true;
    }
    // Reached when there is no material or its slot is 0. Only a material that names no map file
    // is left out; a face without a material, or one whose map did not load, is drawn with the
    // texture bound at that moment.
    return !(mat && mat->map_file.empty());
}

// Draws the opaque faces with their materials' maps, leaving out objects without texture
// coordinates. The bound slot is remembered across objects, so neighbours with the same map share
// one bind.
void draw_textured(model *m)
{
    int bound = -1;
    if (model_mesh *mesh = buffered(m)) {
        for (size_t i = 0; i < m->objects.size(); i++) {
            if (m->objects[i].uv_set_count == 0)
                continue;
            const object_mesh &om = mesh->objects[i];
            mesh_bind(om, MESH_UV);
            for (const mesh_run &r : om.runs)
                if (bind_map(r.mat, &bound))
                    mesh_draw(r.first, r.count);
            mesh_unbind();
        }
        return;
    }
    for (const model_object &o : m->objects) {
        if (o.uv_set_count == 0)
            continue;
        const model_vertex *v = o.vertices.data();
        for (const model_face &f : o.faces) {
            if (!bind_map(f.material, &bound))
                continue;
            glBegin(GL_POLYGON);
            for (const model_corner &c : f.corners) {
                glTexCoord2f(c.u, c.v);
                glVertex3fv(v[c.vertex].position);
            }
            glEnd();
        }
    }
}

// Each corner with its vertex normal, for the sphere-mapped modes.
void draw_with_normals(model *m)
{
    if (model_mesh *mesh = buffered(m)) {
        draw_opaque(m, mesh, MESH_NORMAL);
        return;
    }
    for (const model_object &o : m->objects) {
        const model_vertex *v = o.vertices.data();
        for (const model_face &f : o.faces) {
            glBegin(GL_POLYGON);
            for (const model_corner &c : f.corners) {
                glNormal3fv(v[c.vertex].normal);
                glVertex3fv(v[c.vertex].position);
            }
            glEnd();
        }
    }
}

// Each polygon of the objects that have texture coordinates, on its own;
// `corner` gives the GL each corner with its vertex.
template <class F> void textured_polygons(const model *m, F &&corner)
{
    for (const model_object &o : m->objects) {
        if (o.uv_set_count == 0)
            continue;
        for (const model_face &f : o.faces) {
            glBegin(GL_POLYGON);
            // The callback must end with glVertex, since that call emits the corner with the
            // texture coordinates and normal current at that moment.
            for (const model_corner &c : f.corners)
                corner(c, o.vertices[c.vertex]);
            glEnd();
        }
    }
}

// Gives positions, normals and texture coordinates to whatever GL program the caller has made
// current; none is bound here.
void draw_for_shader(model *m, bool with_tex_coord)
{
    // The coordinates go to unit 0 either way: as its array they are both.
    if (model_mesh *mesh = buffered(m)) {
        draw_opaque(m, mesh, MESH_NORMAL | MESH_UV);
        return;
    }
    textured_polygons(m, [&](const model_corner &c, const model_vertex &v) {
        const float uv[2] = {c.u, c.v};
        glMultiTexCoord2fv(GL_TEXTURE0, uv);
        if (with_tex_coord)
            glTexCoord2fv(uv);
        glNormal3fv(v.normal);
        glVertex3fv(v.position);
    });
}

// Makes the cube map whose texel in any direction is that direction at unit length, packed as a
// colour. If the GL gives no name, the global stays -1 and the caller reports it.
void build_cube_map()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0)
        return;
    normalization_cube_map = (GLint)name;
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    unsigned char rgb[CUBE_SIZE * CUBE_SIZE * 3];
    for (int face = 0; face < 6; face++) {
        normalization_cube_face(face, rgb);
        // A row is 32 * 3 = 96 bytes, a multiple of the GL's default unpack alignment of 4, so the
        // rows can be packed tightly. A size that breaks this would need GL_UNPACK_ALIGNMENT
        // changed.
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, CUBE_SIZE, CUBE_SIZE, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, rgb);
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Directions at the edges must not wrap to the opposite side.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The cube map was bound directly, not through tex_bind, so tex_bind must not rely on what it
    // bound before.
    tex_bind_invalidate();
}

void draw_bump_polygons(const model *m)
{
    textured_polygons(m, [](const model_corner &c, const model_vertex &v) {
        glMultiTexCoord2f(GL_TEXTURE0, c.u, c.v);
        glMultiTexCoord3fv(GL_TEXTURE1, v.light);
        glVertex3fv(v.position);
    });
}

// Computes a light vector for each vertex on the CPU, then lets two texture units do the rest:
// unit 0 samples the layer's bump texture and unit 1 takes its dot product with the light
// direction read from the cube map. The light vectors are written into the model, so they must be
// ready before the draw calls and are overwritten by the next bump draw of the same model.
void draw_bump(model *m, const model_layer *layer)
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The light sits at the camera, taken into object space by the inverse
    // of the current modelview's rotation. Without a camera it sits at the
    // origin of the view, that is at the eye.
    float n[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, n);
    // A rigid inverse holds only for a rotation with a translation; a scaled modelview would give
    // a wrong light position.
    mat4_rigid_inverse(n);
    vec3 light = {0, 0, 0};
    if (current_camera) {
        const vec3 p = current_camera->position;
        light = {n[0] * p.x + n[4] * p.y + n[8] * p.z, n[1] * p.x + n[5] * p.y + n[9] * p.z,
                 n[2] * p.x + n[6] * p.y + n[10] * p.z};
    } else {
        // These three are the translation of the inverse. A modelview that only moves by (0, 0,
        // -5) gives a light at (0, 0, 5).
        light = {n[12], n[13], n[14]};
    }
    for (model_object &o : m->objects)
        for (model_vertex &v : o.vertices) {
            float d[3] = {light.x - v.position[0], light.y - v.position[1], light.z - v.position[2]};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // A vertex exactly at the light keeps a zero vector instead of dividing by zero.
            if (len != 0)
                for (float &x : d)
                    x /= len;
            // The three dot products turn the direction into the vertex's tangent space. An offset
            // of (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8), which stays as it is when
            // tangent, binormal and normal are the x, y and z axes. Interpolation between corners
            // shortens these vectors, but a cube map lookup depends on direction alone, so each
            // pixel still reads a unit vector.
            v.light[0] = d[0] * v.tangent[0] + d[1] * v.tangent[1] + d[2] * v.tangent[2];
            v.light[1] = d[0] * v.binormal[0] + d[1] * v.binormal[1] + d[2] * v.binormal[2];
            v.light[2] = d[0] * v.normal[0] + d[1] * v.normal[1] + d[2] * v.normal[2];
        }
    gl_active_texture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    tex_bind_invalidate();
    tex_bind(layer->texture);
    // Modulating scales the bump texel by the current colour before the dot product, so the
    // layer's colour changes the strength of the effect.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl_active_texture(GL_TEXTURE1);
    glClientActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, (GLuint)normalization_cube_map);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    // DOT3 reads colours of 0 to 1 as components of -1 to 1, the same packing
    // normalization_cube_face writes.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_DOT3_RGB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
    if (model_mesh *mesh = buffered(m))
        draw_opaque(m, mesh, MESH_UV, true);
    else
        draw_bump_polygons(m);
    // Unit 1 is put back first, while it is still active; the other modes expect unit 0 to be the
    // active one.
    glDisable(GL_TEXTURE_CUBE_MAP);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl_active_texture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
    tex_bind_invalidate();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

} // namespace

// Fills one face of CUBE_SIZE * CUBE_SIZE RGB texels, 3072 bytes in all, which the caller
// provides. Faces run in the GL's order from positive X to negative Z, and i is the row.
void normalization_cube_face(int face, unsigned char *rgb)
{
    for (int i = 0; i < CUBE_SIZE; i++)
        for (int j = 0; j < CUBE_SIZE; j++) {
            // Texel centres run from -15.5 to 15.5 on a face 16 units from the cube's centre.
            const float a = (float)i + 0.5f - 16, b = (float)j + 0.5f - 16;
            vec3 d;
            switch (face) {
            case 0: d = {16, -a, -b}; break;
            case 1: d = {-16, -a, b}; break;
            case 2: d = {b, 16, a}; break;
            case 3: d = {b, -16, -a}; break;
            case 4: d = {b, -a, 16}; break;
            default: d = {-b, -a, -16}; break;
            }
            vec3_normalize(&d);
            unsigned char *out = rgb + (i * CUBE_SIZE + j) * 3;
            // Maps -1 to 1 onto 0 to 255, rounding down. On face 0 with i = j = 16 the direction
            // is (16, -0.5, -0.5), about (0.999, -0.031, -0.031) at unit length, stored as 254,
            // 123, 123.
            out[0] = (unsigned char)((d.x * 0.5f + 0.5f) * 255);
            out[1] = (unsigned char)((d.y * 0.5f + 0.5f) * 255);
            out[2] = (unsigned char)((d.z * 0.5f + 0.5f) * 255);
        }
}

void material_apply(const material *mat)
{
    // Four floats each: the fourth of a colour is 1 (opaque) for the
    // ambient and specular, and 1 - transparency for the diffuse, which is
    // the one lighting takes its alpha from.
    const float ambient[4] = {mat->ambient[0], mat->ambient[1], mat->ambient[2], 1};
    // Out-of-range values are clamped: a transparency of 0.25 gives alpha 0.75, 1.5 gives 0 and -1
    // gives 1.
    const float alpha = mat->transparency >= 1 ? 0 : mat->transparency <= 0 ? 1 : 1 - mat->transparency;
    const float diffuse[4] = {mat->diffuse[0], mat->diffuse[1], mat->diffuse[2], alpha};
    const float specular[4] = {mat->specular[0], mat->specular[1], mat->specular[2], 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, mat->shininess);
}

// Draws every vertex of every object, including those used only by transparent faces.
void model_draw_points(const model *m)
{
    if (!render_per_polygon) {
        glEnableClientState(GL_VERTEX_ARRAY);
        for (const model_object &o : m->objects) {
            // The position is the first member of a vertex, so the array's start is also the first
            // position and the stride skips the rest. This is a client memory address, so no
            // buffer may be bound to GL_ARRAY_BUFFER, or the GL would take it as an offset.
            glVertexPointer(3, GL_FLOAT, sizeof(model_vertex), o.vertices.data());
            glDrawArrays(GL_POINTS, 0, (GLsizei)o.vertices.size());
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }
    glBegin(GL_POINTS);
    for (const model_object &o : m->objects)
        for (const model_vertex &v : o.vertices)
            glVertex3fv(v.position);
    glEnd();
}

// Draws one layer in its mode. Blending and the current colour must be set beforehand, as
// model_draw_layers does; the unlit modes take their colour from there.
void model_draw_layer(model *m, const model_layer *layer)
{
    if (layer->cull_on) {
        glEnable(GL_CULL_FACE);
        glCullFace(layer->cull_face);
    }
    switch (layer->mode) {
    case RENDER_VERTEXES:
        glDisable(GL_TEXTURE_2D);
        glPointSize(layer->line_width);
        glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
        model_draw_points(m);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glPointSize(1);
        glEnable(GL_TEXTURE_2D);
        break;
    case RENDER_WIREFRAME:
        glDisable(GL_TEXTURE_2D);
        glLineWidth(layer->line_width);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        draw_positions(m, true);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glLineWidth(1);
        glEnable(GL_TEXTURE_2D);
        break;
    case RENDER_COLOR:
        glDisable(GL_TEXTURE_2D);
        draw_positions(m, false);
        glEnable(GL_TEXTURE_2D);
        break;
    case RENDER_FLAT:
    case RENDER_SHADED:
        draw_lit(m, layer, layer->mode == RENDER_SHADED);
        break;
    case RENDER_NORMALS:
        glDisable(GL_TEXTURE_2D);
        glLineWidth(layer->line_width);
        draw_normals(m);
        glLineWidth(1);
        glEnable(GL_TEXTURE_2D);
        break;
    case RENDER_TEXTURE:
        draw_textured(m);
        break;
    case RENDER_ENVIRONMENT:
        if (layer->texture <= 0)
            break;
        tex_bind(layer->texture);
        // Sphere mapping computes the coordinates from the normals, so this mode also works for
        // objects without texture coordinates.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        draw_with_normals(m);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        break;
    case RENDER_CELL:
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_TEXTURE_1D);
        tex_bind_invalidate();
        tex_bind(layer->texture);
        // A 1D texture has a single coordinate, so only S is generated.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        draw_with_normals(m);
        glDisable(GL_TEXTURE_GEN_S);
        tex_bind_invalidate();
        glDisable(GL_TEXTURE_1D);
        glEnable(GL_TEXTURE_2D);
        break;
    case RENDER_OUTLINE:
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_CULL_FACE);
        // Only back faces are drawn, as lines. When an earlier layer has filled the depth buffer
        // with the same model, its front hides most of them and the lines show mainly around the
        // silhouette. This overrides the layer's own cull face.
        glCullFace(GL_FRONT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glLineWidth(layer->line_width);
        draw_positions(m, true);
        glLineWidth(1);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        glEnable(GL_TEXTURE_2D);
        break;
    case RENDER_BUMP:
        if (normalization_cube_map == -1)
            build_cube_map();
        // Still -1 after the attempt means that no map could be made; the layer is then skipped.
        if (normalization_cube_map == -1) {
            dkernel_error("Unable to create cube map");
            break;
        }
        draw_bump(m, layer);
        break;
    case RENDER_GLSL:
    case RENDER_BINORMAL:
        draw_for_shader(m, layer->mode == RENDER_BINORMAL);
        break;
    default:
        break;
    }
    if (layer->cull_on)
        glDisable(GL_CULL_FACE);
}

// Draws the layers in list order, each over the ones before it. Blending stays enabled throughout
// and is turned off at the end, while the depth function is left at GL_LEQUAL.
void model_draw_layers(model *m, const model_layer *layers, int clear_depth)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    // Later layers draw the same surface at the same depth; GL_LESS would reject them.
    glDepthFunc(GL_LEQUAL);
    for (const model_layer *l = layers; l; l = l->next.get()) {
        // Only a value of exactly 1 clears, and it does so before each layer, so a layer is then
        // not hidden by the depth of earlier ones.
        if ((float)clear_depth == 1.0f)
            glClear(GL_DEPTH_BUFFER_BIT);
        if (l->blend_on)
            glBlendFunc(l->blend_src, l->blend_dst);
        else
            glBlendFunc(GL_ONE, GL_ZERO);
        glColor4fv(l->color);
        model_draw_layer(m, l);
    }
    glDisable(GL_BLEND);
}
