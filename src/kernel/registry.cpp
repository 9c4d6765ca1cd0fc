// The section-type registry. Row numbers are the `type` values stored in
// sections, so the order is fixed; row 0 is the loading screen.
#include "kernel/section.h"

#include <strings.h>

void section_nothing() {}

namespace {
constexpr section_callback none = section_nothing;

// A row whose type has not been built yet: every callback does nothing.
constexpr section_type unbuilt(const char *name) { return {name, none, none, none, none, none}; }
} // namespace

const section_type section_types[SECTION_TYPE_COUNT] = {
    unbuilt("loading"),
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
    unbuilt("background"),
    unbuilt("camera"),
    unbuilt("image"),
    unbuilt("image2D"),
    unbuilt("imageMatrix"),
    unbuilt("imagePart"),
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
    unbuilt("sound"),
    unbuilt("saveBuffer"),
    unbuilt("renderBuffer"),
    unbuilt("glslshaderbind"),
    unbuilt("glslshaderunbind"),
};

int section_type_find(const char *name)
{
    for (int i = 0; i < SECTION_TYPE_COUNT; i++)
        if (strcasecmp(name, section_types[i].name) == 0)
            return i;
    return -1;
}
