// The section-type registry. Row numbers are the `type` values stored in
// sections, so the order is fixed; row 0 is the loading screen. Each row
// names its type, the five callbacks the timeline calls and the release that
// gives back what a section holds.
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
constexpr section_callback none = section_nothing;

// A type that works only in load and run, and releases what load made.
constexpr section_type load_run(const char *name, section_callback load, section_callback run,
                                section_callback release)
{
    return {name, none, load, none, run, none, release};
}

constexpr section_type section_types[SECTION_TYPE_COUNT] = {
    load_run("loading", loading_load, loading_run, loading_release),
    {"efxRepeat", none, repeat_load, repeat_init, repeat_run, repeat_end, repeat_release},
    load_run("efxAccum", accum_load, accum_run, accum_release),
    {"efxBlackWhite", black_white_preload, black_white_load, none, black_white_run, none, black_white_release},
    load_run("efxBoxBlur", box_blur_load, box_blur_run, box_blur_release),
    load_run("efxColor", color_load, color_run, color_release),
    {"efxDeform", deform_preload, deform_load, none, deform_run, none, deform_release},
    load_run("efxFader", fader_load, fader_run, fader_release),
    {"efxFog", none, fog_load, fog_init, none, fog_end, fog_release},
    load_run("efxGlow", glow_load, glow_run, glow_release),
    load_run("efxHighPassFilter", high_pass_load, high_pass_run, high_pass_release),
    {"efxInverse", none, none, none, inverse_run, none, none},
    {"efxMotionBlur", none, motion_blur_load, motion_blur_init, motion_blur_run, none, motion_blur_release},
    {"efxMotionBlurAccum", none, motion_blur_accum_load, motion_blur_accum_init, motion_blur_accum_run, none,
     motion_blur_accum_release},
    load_run("efxRadialBlur", radial_blur_load, radial_blur_run, radial_blur_release),
    load_run("efxRadialGlow", radial_glow_load, radial_glow_run, radial_glow_release),
    load_run("efxRenderMesh", render_mesh_load, render_mesh_run, render_mesh_release),
    load_run("efxRenderMesh2", render_mesh2_load, render_mesh2_run, render_mesh2_release),
    load_run("efxSwirl", swirl_load, swirl_run, swirl_release),
    load_run("efxViewport", viewport_load, viewport_run, viewport_release),
    load_run("background", background_load, background_run, background_release),
    load_run("camera", camera_section_load, camera_section_run, camera_section_release),
    load_run("image", image_load, image_run, image_release),
    load_run("image2D", image2d_load, image2d_run, image2d_release),
    load_run("imageMatrix", image_matrix_load, image_matrix_run, image_matrix_release),
    load_run("imagePart", image_part_load, image_part_run, image_part_release),
    {"light", none, light_load, none, light_run, light_end, light_release},
    load_run("macroBox", macro_box_load, macro_box_run, macro_box_release),
    load_run("objectMorph", object_morph_load, object_morph_run, object_morph_release),
    load_run("objectShader", object_shader_load, object_shader_run, object_shader_release),
    {"objectShader2", none, object_shader2_load, object_shader2_init, object_shader2_run, none, object_shader2_release},
    {"paintex", none, paintex_load, paintex_init, paintex_run, none, paintex_release},
    {"particleMatrix2", none, particle_matrix2_load, particle_matrix2_init, particle_matrix2_run, particle_matrix2_end,
     particle_matrix2_release},
    load_run("particleTex", particle_tex_load, particle_tex_run, particle_tex_release),
    {"pathway", none, pathway_load, pathway_init, pathway_run, none, pathway_release},
    load_run("ray", ray_load, ray_run, ray_release),
    {"sound", none, sound_load, sound_start, sound_run, sound_end, sound_release},
    load_run("saveBuffer", save_buffer_load, save_buffer_run, buffer_release),
    load_run("renderBuffer", render_buffer_load, render_buffer_run, buffer_release),
    load_run("glslshaderbind", glsl_bind_load, glsl_bind_run, glsl_bind_release),
    {"glslshaderunbind", none, none, none, glsl_unbind_run, none, none},
};
} // namespace

void registry_install()
{
    section_registry_install(section_types, SECTION_TYPE_COUNT);
}
