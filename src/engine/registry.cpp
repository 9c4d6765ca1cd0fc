// The section-type registry. Row numbers are the `type` values stored in
// sections, so the order is fixed; row 0 is the loading screen. Each row
// names its type, the callbacks the timeline calls, the release that gives
// back what a section holds and what the type carries from frame to frame.
#include "engine/registry.h"

#include "core/section.h"
#include "sections/buffers.h"
#include "sections/effects.h"
#include "sections/images.h"
#include "sections/loading.h"
#include "sections/mesh_effects.h"
#include "sections/objects.h"
#include "sections/particles.h"
#include "sections/paths.h"
#include "sections/scene.h"
#include "sections/shaders.h"
#include "sections/sound.h"

namespace {

// Row by row: the callbacks a type has (the rest do nothing), what it
// advances between frames, and what it carries across frames on the GL side.
constexpr section_type section_types[SECTION_TYPE_COUNT] = {
    {.name = "loading", .load = loading_load, .run = loading_run, .release = loading_release},
    {.name = "efxRepeat", .load = repeat_load, .init = repeat_init, .advance = repeat_advance, .run = repeat_run,
     .end = repeat_end, .release = repeat_release, .carries = CARRY_CHILD, .carry = repeat_carry},
    // The efx types that copy the frame copy it before they read the copy.
    {.name = "efxAccum", .load = accum_load, .run = accum_run, .release = accum_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxBlackWhite", .preload = black_white_preload, .load = black_white_load, .run = black_white_run,
     .release = black_white_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxBoxBlur", .load = box_blur_load, .run = box_blur_run,
     .release = box_blur_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxColor", .load = color_load, .run = color_run, .release = color_release},
    {.name = "efxDeform", .preload = deform_preload, .load = deform_load, .advance = deform_advance,
     .run = deform_run, .release = deform_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxFader", .load = fader_load, .run = fader_run, .release = fader_release},
    {.name = "efxFog", .load = fog_load, .init = fog_init, .end = fog_end, .release = fog_release},
    {.name = "efxGlow", .load = glow_load, .run = glow_run, .release = glow_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxHighPassFilter", .load = high_pass_load, .advance = high_pass_advance, .run = high_pass_run,
     .release = high_pass_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxInverse", .run = inverse_run},
    {.name = "efxMotionBlur", .load = motion_blur_load, .init = motion_blur_init, .run = motion_blur_run,
     .release = motion_blur_release, .carries = CARRY_HISTORY},
    {.name = "efxMotionBlurAccum", .load = motion_blur_accum_load, .init = motion_blur_accum_init,
     .run = motion_blur_accum_run, .release = motion_blur_accum_release, .carries = CARRY_ACCUM_BUFFER},
    {.name = "efxRadialBlur", .load = radial_blur_load, .run = radial_blur_run,
     .release = radial_blur_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxRadialGlow", .load = radial_glow_load, .run = radial_glow_run,
     .release = radial_glow_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxRenderMesh", .load = render_mesh_load, .run = render_mesh_run,
     .release = render_mesh_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxRenderMesh2", .load = render_mesh2_load, .advance = render_mesh2_advance, .run = render_mesh2_run,
     .release = render_mesh2_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxSwirl", .load = swirl_load, .run = swirl_run, .release = swirl_release, .carries = CARRY_SCREEN_COPY},
    {.name = "efxViewport", .load = viewport_load, .advance = viewport_advance, .run = viewport_run,
     .release = viewport_release, .carries = CARRY_VIEWPORT},
    {.name = "background", .load = background_load, .run = background_run, .release = background_release},
    {.name = "camera", .load = camera_section_load, .advance = camera_section_advance, .run = camera_section_run,
     .release = camera_section_release},
    {.name = "image", .load = image_load, .run = image_run, .release = image_release, .carries = CARRY_BUFFER_READ,
     .carry = image_carry},
    {.name = "image2D", .load = image2d_load, .run = image2d_run, .release = image2d_release},
    {.name = "imageMatrix", .load = image_matrix_load, .run = image_matrix_run, .release = image_matrix_release,
     .carries = CARRY_BUFFER_READ, .carry = image_matrix_carry},
    {.name = "imagePart", .load = image_part_load, .run = image_part_run, .release = image_part_release},
    {.name = "light", .load = light_load, .run = light_run, .end = light_end, .release = light_release,
     .carries = CARRY_SETTINGS},
    {.name = "macroBox", .load = macro_box_load, .run = macro_box_run, .release = macro_box_release,
     .carries = CARRY_BUFFER_READ, .carry = macro_box_carry},
    // objectMorph's shape is made anew from the time every frame.
    {.name = "objectMorph", .load = object_morph_load, .run = object_morph_run, .release = object_morph_release},
    {.name = "objectShader", .load = object_shader_load, .advance = object_shader_advance, .run = object_shader_run,
     .release = object_shader_release},
    // objectShader2's vertices are moved on the CPU (advance) and uploaded
    // when drawn, so they carry nothing on the GL side.
    {.name = "objectShader2", .load = object_shader2_load, .init = object_shader2_init,
     .advance = object_shader2_advance, .run = object_shader2_run, .release = object_shader2_release},
    {.name = "paintex", .load = paintex_load, .init = paintex_init, .run = paintex_run, .release = paintex_release},
    {.name = "particleMatrix2", .load = particle_matrix2_load, .init = particle_matrix2_init,
     .advance = particle_matrix2_advance, .run = particle_matrix2_run, .end = particle_matrix2_end,
     .release = particle_matrix2_release, .carries = CARRY_BUFFER_READ, .carry = particle_matrix2_carry},
    {.name = "particleTex", .load = particle_tex_load, .run = particle_tex_run, .release = particle_tex_release},
    {.name = "pathway", .load = pathway_load, .init = pathway_init, .advance = pathway_advance, .run = pathway_run,
     .release = pathway_release},
    {.name = "ray", .load = ray_load, .advance = ray_advance, .run = ray_run, .release = ray_release},
    {.name = "sound", .load = sound_load, .init = sound_start, .advance = sound_advance, .end = sound_end,
     .release = sound_release},
    {.name = "saveBuffer", .load = save_buffer_load, .run = save_buffer_run, .release = buffer_release,
     .carries = CARRY_BUFFER_WRITE, .carry = save_buffer_carry},
    {.name = "renderBuffer", .load = render_buffer_load, .run = render_buffer_run, .release = buffer_release,
     .carries = CARRY_BUFFER_READ, .carry = render_buffer_carry},
    {.name = "glslshaderbind", .load = glsl_bind_load, .advance = glsl_bind_advance, .run = glsl_bind_run,
     .release = glsl_bind_release, .carries = CARRY_SETTINGS | CARRY_BUFFER_READ, .carry = glsl_bind_carry},
    {.name = "glslshaderunbind", .run = glsl_unbind_run, .carries = CARRY_SETTINGS},
};
} // namespace

// Hands the whole table over in one call, as a pointer and a count, so a row's position is the
// only thing tying it to a `type` value: loading is 0, efxRepeat 1, efxAccum 2. A row slipped in
// after efxRepeat would push efxAccum to 3, and a section holding type 2 would then be matched
// with the new row's callbacks and carry flags. A new type therefore needs its row at the index
// its own constant has, and that constant must be counted in SECTION_TYPE_COUNT.
void registry_install()
{
    // The table has static storage, so its address stays valid until the program ends, and being
    // constexpr it cannot change after this call. The count is the same constant that sizes the
    // array, so the two cannot disagree. It does not prove that each row was written out, though:
    // one initializer too many fails to compile, but one too few compiles, and the last element is
    // then left with its default members, without a name or callbacks from this list. When the
    // constant grows, the row has to be added in the same change.
    section_registry_install(section_types, SECTION_TYPE_COUNT);
}
