// Drawing a model in layers: each layer is one pass in one of thirteen
// render modes with its own blending, colour, line width, culling and
// texture, drawn on top of the previous pass.
#pragma once

#include <GL/glew.h>

#include <memory>
#include <string>

struct model;
struct material;

enum render_mode : int {
    RENDER_NONE = 0,
    RENDER_VERTEXES = 1,
    RENDER_WIREFRAME = 2,
    RENDER_COLOR = 3,
    RENDER_FLAT = 4,
    RENDER_SHADED = 5,
    RENDER_NORMALS = 6,
    RENDER_TEXTURE = 7,
    RENDER_ENVIRONMENT = 8,
    RENDER_CELL = 9,
    RENDER_OUTLINE = 10,
    RENDER_BUMP = 11,
    RENDER_GLSL = 12,
    RENDER_BINORMAL = 13,
};

constexpr int RENDER_MODE_COUNT = 13;

struct name_value;
extern const name_value render_modes[RENDER_MODE_COUNT];

// One pass. Owns the rest of its list and the texture slot it loaded.
struct model_layer {
    std::unique_ptr<model_layer> next;
    std::string node;             // an object name from the file; read by no drawing code
    int mode = RENDER_NONE;
    int blend_on = 0;
    GLenum blend_src = 0, blend_dst = 0;
    int alpha_on = 0;             // stored, read by no drawing code
    GLenum alpha_func = 0;
    float alpha_from = 0, alpha_to = 0;
    float color[4] = {0, 0, 0, 0};
    float line_width = 1;
    GLenum cull_face = 0;
    int cull_on = 0;
    int texture = 0;              // texture slot for the modes that take one
    bool texture_owned = false;   // a slot this layer loaded, given back with it

    model_layer() = default;
    model_layer(const model_layer &) = delete;
    model_layer &operator=(const model_layer &) = delete;
    ~model_layer();
};

// Draws the model once per layer; clear_depth 1 clears the depth buffer
// before every layer. Leaves blending off and the depth function GL_LEQUAL.
void model_draw_layers(model *m, const model_layer *layers, int clear_depth);
void model_draw_layer(model *m, const model_layer *layer);
// Every vertex of every object as one block of points.
void model_draw_points(const model *m);
void material_apply(const material *mat);

// Draws every polygon on its own instead of from the model's buffers: the
// plain way, kept as the reference the buffered drawing matches pixel for
// pixel (tests and benchmarks set it).
extern bool render_per_polygon;

// The GL name of the bump mode's normalization cube map, -1 until built.
extern GLint normalization_cube_map;
// The 32 x 32 RGB bytes of one face (0..5: +X, -X, +Y, -Y, +Z, -Z).
void normalization_cube_face(int face, unsigned char *rgb);
