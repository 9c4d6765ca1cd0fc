// The section-type registry. Row numbers are the `type` values stored in
// sections, so the order is fixed; row 0 is the loading screen.
#include "kernel/section.h"

#include "gfx/glsl.h"
#include "gfx/rtt.h"
#include "kernel/loading.h"
#include "sections/images.h"
#include "sound/sound.h"

#include <strings.h>

void section_nothing() {}

namespace {
constexpr section_callback none = section_nothing;

// A row whose type has not been built yet: every callback does nothing.
constexpr section_type unbuilt(const char *name) { return {name, none, none, none, none, none}; }
// A type that works only in load and run.
constexpr section_type load_run(const char *name, section_callback load, section_callback run)
{
    return {name, none, load, none, run, none};
}
} // namespace

const section_type section_types[SECTION_TYPE_COUNT] = {
    load_run("loading", loading_load, loading_run),
    unbuilt("efxRepeat"),
    unbuilt("efxAccum"),
    unbuilt("efxBlackWhite"),
    unbuilt("efxBoxBlur"),
    unbuilt("efxColor"),
    unbuilt("efxDeform"),
    unbuilt("efxFader"),
    unbuilt("efxFog"),
    unbuilt("efxGlow"),
    unbuilt("efxHighPassFilter"),
    unbuilt("efxInverse"),
    unbuilt("efxMotionBlur"),
    unbuilt("efxMotionBlurAccum"),
    unbuilt("efxRadialBlur"),
    unbuilt("efxRadialGlow"),
    unbuilt("efxRenderMesh"),
    unbuilt("efxRenderMesh2"),
    unbuilt("efxSwirl"),
    unbuilt("efxViewport"),
    load_run("background", background_load, background_run),
    unbuilt("camera"),
    load_run("image", image_load, image_run),
    load_run("image2D", image2d_load, image2d_run),
    load_run("imageMatrix", image_matrix_load, image_matrix_run),
    load_run("imagePart", image_part_load, image_part_run),
    unbuilt("light"),
    unbuilt("macroBox"),
    unbuilt("objectMorph"),
    unbuilt("objectShader"),
    unbuilt("objectShader2"),
    unbuilt("paintex"),
    unbuilt("particleMatrix2"),
    unbuilt("particleTex"),
    unbuilt("pathway"),
    unbuilt("ray"),
    {"sound", none, sound_load, sound_start, sound_run, sound_end},
    load_run("saveBuffer", save_buffer_load, save_buffer_run),
    load_run("renderBuffer", render_buffer_load, render_buffer_run),
    load_run("glslshaderbind", glsl_bind_load, glsl_bind_run),
    {"glslshaderunbind", none, none, none, glsl_unbind_run, none},
};

int section_type_find(const char *name)
{
    for (int i = 0; i < SECTION_TYPE_COUNT; i++)
        if (strcasecmp(name, section_types[i].name) == 0)
            return i;
    return -1;
}
