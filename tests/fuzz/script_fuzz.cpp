// Fuzz entry: script text through the parser. Errors never end the process
// (whatever "debug" the text sets), and the sections it makes are freed
// after each input.
#include "core/demo.h"
#include "fuzz_setup.h"
#include "core/script.h"
#include "core/section.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The parser only looks types up by name: a registry of the engine's names
// whose callbacks do nothing.
constexpr const char *type_names[SECTION_TYPE_COUNT] = {
    "loading", "efxRepeat", "efxAccum", "efxBlackWhite", "efxBoxBlur", "efxColor", "efxDeform", "efxFader",
    "efxFog", "efxGlow", "efxHighPassFilter", "efxInverse", "efxMotionBlur", "efxMotionBlurAccum",
    "efxRadialBlur", "efxRadialGlow", "efxRenderMesh", "efxRenderMesh2", "efxSwirl", "efxViewport",
    "background", "camera", "image", "image2D", "imageMatrix", "imagePart", "light", "macroBox",
    "objectMorph", "objectShader", "objectShader2", "paintex", "particleMatrix2", "particleTex", "pathway",
    "ray", "sound", "saveBuffer", "renderBuffer", "glslshaderbind", "glslshaderunbind",
};
section_type rows[SECTION_TYPE_COUNT];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        fuzz_setup();
        for (int i = 0; i < SECTION_TYPE_COUNT; i++)
            rows[i] = {type_names[i], section_nothing, section_nothing, section_nothing,
                       section_nothing, section_nothing, section_nothing};
        section_registry_install(rows, SECTION_TYPE_COUNT);
        return true;
    }();
    (void)once;
    vars_default();
    demo_state.debug = 1;
    script_parse_bytes(reinterpret_cast<const char *>(data), size, "fuzz.kvx");
    // Cut into its pieces (as live reload does), the text comes back whole.
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string preamble;
    std::vector<script_piece> pieces;
    script_split(text, &preamble, &pieces);
    std::string joined = preamble;
    int line = 0;
    for (const script_piece &p : pieces) {
        if (p.line <= line || p.text.empty() || p.text[0] != '[')
            __builtin_trap();
        line = p.line;
        joined += p.text;
    }
    if (joined != text)
        __builtin_trap();
    while (section *s = demo_state.section_list) {
        demo_state.section_list = s->next;
        delete s;
    }
    return 0;
}
