// The palette's 41 templates and the small files they name (written by hand
// from what each type's loader asks for; a test loads every one in the
// engine), and the names of the channels each type's splines drive.
#include "editor/templates.h"

#include "editor/template_files.h"
#include "formats/model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Each row is a type, the lines that follow the common head of a new section, and in one row a
// note on what the type needs. The lines carry no final newline, because template_text adds it.
// They are also the only list of the files a template needs: template_files searches them for the
// folder's name, so a path has to be written out in full and end at a space, a newline or the end
// of the text.
const std::vector<section_template> templates = {
    {"loading", "string data/templates/spot.tga\nstring data/templates/spot.tga\nparam 1 0.8 0.4 1\nparam 0.2 0.1 0.8 0.14\nparam 1 1 1 0.6\nparam 0.19 0.09 0.81 0.15\nparam 0.003"},
    {"efxRepeat", "param 0.5 0.15 0 0.6 0.6 0.6 2 4\nsChild efxGlow"},
    {"efxAccum", "param 0.5 0.5 0"},
    {"efxBlackWhite", "param 0 1"},
    {"efxBoxBlur", "param 2"},
    {"efxColor", "param 1 0.6 0.3"},
    {"efxDeform", "param 4 20 20\ncA data/templates/deform_a.spl\ncB data/templates/deform_b.spl"},
    {"efxFader", "param 0 0 0 1 0 0 0 0"},
    {"efxFog", "param 0.45 0.55 0.8 1 0 2 14"},
    {"efxGlow", "param 0.5 0.15 0 0.6 0.6"},
    {"efxHighPassFilter", "blend ONE ONE\nsRGB red=0.7;green=0.7;\nsAccum blue=0.7;accum=2;"},
    {"efxInverse", ""},
    {"efxMotionBlur", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nparam 0.6 0.6"},
    {"efxMotionBlurAccum", "param 0.7", "the accumulation buffer: a line 'gl_accum 1' in the configuration"},
    {"efxRadialBlur", "param 0.5 0.5 0.9 0.9 0.9 0.5 8 0 0.02 0.5"},
    {"efxRadialGlow", "param 0.7 0.7 0.7 2 8 0 0.4 0 0.02 0.08 0.5 0.5 0.5 0.5"},
    {"efxRenderMesh", "param 4 1 1"},
    {"efxRenderMesh2", "sDeform u=(x+1)/2+0.02*sin(y*8+t*6);v=(y+1)/2+0.02*cos(x*8+t*6);\nsColour red=1;green=1;blue=1;alpha=1;"},
    {"efxSwirl", "param 0 1 1\ncSwirl data/templates/swirl.spl"},
    {"efxViewport", "cRect data/templates/window.spl\ncColour data/templates/window_colour.spl"},
    {"background", "sTexture data/templates/spot.tga"},
    {"camera", "fMode 0\ncPath data/templates/camera.spl"},
    {"image", "blend SRC_ALPHA ONE\nsTexture data/templates/spot.tga\ncPath data/templates/image_path.spl"},
    {"image2D", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nsTexture data/templates/spot.tga\ncPlace data/templates/image2d_place.spl"},
    {"imageMatrix", "sTexture data/templates/spot.tga\nfCopies 7\nfSource 0\nfBuffer 0\nfDepth 1\nfAdjust 0\ncFirst data/templates/matrix_first.spl\ncStep data/templates/matrix_step.spl"},
    {"imagePart", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nsTexture data/templates/spot.tga\nfFrom 0\nfTo 1\ncPath data/templates/part_path.spl"},
    {"light", "fIndex 1\ncColours data/templates/light_colours.spl\ncDirection data/templates/light_direction.spl"},
    {"macroBox", "blend SRC_ALPHA ONE\nsSky data/templates/spot.tga\nparam 2 0.2 0.4 1 1 0"},
    {"objectMorph", "fUnused 0\nfEasing 2\nsStart data/templates/torus.3ds\nsEnd data/templates/torus_thin.3ds\nsLayers data/templates/plain.lyr\ncPlace data/templates/morph_place.spl"},
    {"objectShader", "fClearDepth 0\nsDir data/templates/\nsModel torus.3ds\nsLayers data/templates/plain.lyr\nsPositions default\nsPlace tx=0;ty=0;tz=0;\nsPlace rx=20;ry=t*30;rz=0;\nsPlace sx=1;sy=1;sz=1;\nsAll tx=0;ty=0;tz=0;\nsAll rx=0;ry=0;rz=0;\nsAll sx=1;sy=1;sz=1;"},
    {"objectShader2", "fClearDepth 0\nsDir data/templates/\nsModel torus.3ds\nsLayers data/templates/plain.lyr\nsDeform k=1+0.1*sin(t*4+y0*5);\nsDeform x=x0*k;y=y0*k;\nsDeform z=z0*k;\nsPlace tx=0;ty=0;tz=0;rx=20;ry=t*20;rz=0;\nsPlace sx=1;sy=1;sz=1;\nsPlace"},
    {"paintex", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nparam 3\nsImage data/templates/spot.tga\nsBrush data/templates/spot.tga\ncPlace data/templates/paint_place.spl"},
    {"particleMatrix2", "blend SRC_ALPHA ONE\nparam 4 1\nsEmitter data/templates/torus.3ds\nsGenerate rate=200;initialParticles=100;\nsUpdate k=1+age*0.9;\nsUpdate x=px0*k;z=pz0*k;\nsUpdate y=py0*k+age*0.8-age*age*0.9;\nsUpdate red=1;green=1-age*0.5;blue=0.7-age*0.6;alpha=1-age/1.6;\nsUpdate size=0.04;life=1.6-age;\nsPlace tx=0;ty=0;tz=0;\nsPlace rx=20;ry=t*30;rz=0;\nsPlace sx=1;sy=1;sz=1;"},
    {"particleTex", "blend SRC_ALPHA ONE\nparam 0.025 0.06 2 0 1.7 0 1 0.6 0\nsImage data/templates/spot.tga\nsSprite data/templates/spot.tga"},
    {"pathway", "param 30 0.08 0.4 1 0.5\nsSprite data/templates/spot.tga\ncPath data/templates/pathway.spl"},
    {"ray", "param 1 12\ncShape data/templates/ray_shape.spl\ncColour data/templates/ray_colour.spl"},
    {"sound", "sMusic data/templates/click.wav\nparam 0 1.6 4"},
    {"saveBuffer", "param 3 1 0"},
    {"renderBuffer", "blend ONE ONE\nparam 3 0 0 1"},
    {"glslshaderbind", "sVertex data/templates/plain.vert\nsFragment data/templates/plain.frag\nsPulse float pulse v1=beat*0.6;"},
    {"glslshaderunbind", ""},
};

} // namespace

namespace {

// Texture coordinate set 0 and the colour are handed on because plain_fragment reads both.
const char plain_vertex[] = "// Passes the picture's coordinates and colour through unchanged.\n"
                            "void main()\n"
                            "{\n"
                            "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                            "    gl_FrontColor = gl_Color;\n"
                            "    gl_Position = ftransform();\n"
                            "}\n";
// The uniform's name has to stay the one the glslshaderbind template gives in its sPulse line. A
// pulse of 0 leaves the picture as it is and 0.6 multiplies its colour by 1.6; alpha is not
// touched.
const char plain_fragment[] = "// Brightens the picture by 'pulse'.\n"
                              "uniform sampler2D picture;\n"
                              "uniform float pulse;\n"
                              "\n"
                              "void main()\n"
                              "{\n"
                              "    vec4 c = texture2D(picture, gl_TexCoord[0].st) * gl_Color;\n"
                              "    gl_FragColor = vec4(c.rgb * (1.0 + pulse), c.a);\n"
                              "}\n";
const char plain_layers[] = "; Lit faces in one colour.\n{\nmode flat\ncolor 0.9 0.8 0.7 1\n}\n";

// A white spot fading out to its edge, 64x64, 32-bit TGA.
std::string spot_tga()
{
    const int n = 64;
    // An 18-byte TGA header, zero except for the fields set below: type 2 is uncompressed true
    // colour, then width, height, bits per pixel and 8 bits of alpha. Only the low bytes of width
    // and height are set, which holds for sizes up to 255.
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = (char)n;
    out[14] = (char)n;
    out[16] = 32;
    out[17] = 8;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // Measured from the pixel's centre and scaled so that the edge of the picture is at 1:
            // x = 0 gives (0.5 - 32) / 32, about -0.98. The spot is symmetric, so the order of the
            // rows makes no difference.
            const float dx = (x + 0.5f - n / 2.0f) / (n / 2.0f), dy = (y + 0.5f - n / 2.0f) / (n / 2.0f);
            // Corners lie farther out than 1, and the clamp keeps them at 0; without it the square
            // below would make them visible again.
            const float a = std::max(0.0f, 1 - std::sqrt(dx * dx + dy * dy));
            out += std::string(3, (char)255);
            // Squaring softens the edge: halfway out a is 0.5 and the alpha 64, while the pixels
            // next to the centre get 244. The three colour bytes before it are equal, so their
            // order does not matter.
            out += (char)(unsigned char)std::lround(a * a * 255);
        }
    return out;
}

// Eight seconds of a click every half second (120 beats a minute), 16-bit
// mono WAV at 44100 Hz.
std::string click_wav()
{
    const int rate = 44100, seconds = 8;
    std::vector<int16_t> samples((size_t)rate * seconds);
    for (size_t i = 0; i < samples.size(); i++) {
        // Time since the latest click, starting again every 22050 samples, which makes 16 clicks
        // in the 352800 samples.
        const double t = (double)(i % (rate / 2)) / rate;
        // An 880 Hz tone that decays quickly: after 0.05 s its envelope is down to about 2700 of
        // 20000, and it rounds to silence long before the next click. Each click starts at sine
        // zero, so there is no jump, and the peak stays inside 16 bits.
        samples[i] = (int16_t)std::lround(20000 * std::exp(-t * 40) * std::sin(2 * M_PI * 880 * t));
    }
    // Shifting the bytes out gives the little-endian order WAV asks for on any host. The braces
    // build the string from a list of characters, so zero bytes are kept, where a C string would
    // end at the first one.
    auto u32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    const uint32_t bytes = (uint32_t)(samples.size() * 2);
    // The RIFF size counts everything after its own eight bytes: 36 bytes of header and the
    // samples, here 36 + 705600. The format fields are PCM, one channel, the rate, bytes per
    // second, bytes per frame and bits per sample; the space in "fmt " belongs to the chunk's
    // name.
    std::string out = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) +
                      u16(2) + u16(16) + "data" + u32(bytes);
    for (int16_t s : samples)
        out += u16((uint16_t)s);
    return out;
}

// The two models made here differ only in `minor`, and objectMorph uses them as its start and end;
// a change to the other arguments reaches both.
std::string torus_3ds(float minor)
{
    gen_scene scene;
    scene.materials.push_back({});
    scene.objects.push_back(make_torus("torus", 1.0f, minor, 24, 12, 0));
    return write_3ds(scene);
}

// The bytes of a template file, by its name; empty for a name no template uses.
std::string file_bytes(const std::string &name)
{
    if (name == "spot.tga")
        return spot_tga();
    if (name == "click.wav")
        return click_wav();
    if (name == "torus.3ds")
        return torus_3ds(0.35f);
    if (name == "torus_thin.3ds")
        return torus_3ds(0.15f);
    if (name == "plain.lyr")
        return plain_layers;
    if (name == "plain.vert")
        return plain_vertex;
    if (name == "plain.frag")
        return plain_fragment;
    // Splines are stored without their extension, so "camera.spl" matches the entry named
    // "camera". template_files writes whatever comes back, even nothing, so a file newly named in
    // a template needs a branch above or an entry in template_splines.
    for (const template_spline &s : template_splines)
        if (name == std::string(s.name) + ".spl")
            return s.keys;
    return "";
}

// Both the mark searched for in the template lines and the folder under the production's root. The
// closing slash is needed, since the file's name is taken to start right after it.
constexpr const char *TEMPLATE_DIR = "data/templates/";

} // namespace

const std::vector<section_template> &section_templates() { return templates; }

// Matches the type's exact spelling, unlike section_channel_name, which ignores case. The pointer
// leads into the constant table, so the caller must not free it; it is null for an unknown type.
const section_template *section_template_of(const std::string &type)
{
    for (const section_template &t : templates)
        if (t.type == type)
            return &t;
    return nullptr;
}

std::string template_text(const section_template &t, const std::string &id, double start, double end, int layer)
{
    auto number = [](double v) {
        char buf[64];
        // Nine significant digits hide the noise of binary fractions: 0.1 + 0.2 is written as 0.3.
        std::snprintf(buf, sizeof buf, "%.9g", v);
        return std::string(buf);
    };
    std::string text = "[" + t.type + "]\nid " + id + "\nstart " + number(start) + "\nend " + number(end) + "\n";
    // A loading section gets no layer line, and `layer` is ignored for it.
    if (t.type != "loading")
        text += "layer " + std::to_string(layer) + "\n";
    if (!t.lines.empty())
        text += t.lines + "\n";
    return text;
}

// Writes only the files that do not exist yet, so one already changed in the production is kept.
// On failure `why` is set, and files written before the failing one stay.
bool template_files(const section_template &t, const std::string &root, std::string *why)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (size_t at = t.lines.find(TEMPLATE_DIR); at != std::string::npos; at = t.lines.find(TEMPLATE_DIR, at + 1)) {
        const size_t from = at + std::strlen(TEMPLATE_DIR);
        // With no space or newline left, find_first_of gives npos and the minimum picks the end of
        // the text. In "sTexture data/templates/spot.tga" the name runs from 24 to 32. A bare
        // folder, as in an sDir line, gives an empty name and is skipped.
        const size_t to = std::min(t.lines.find_first_of(" \n", from), t.lines.size());
        if (to > from)
            names.push_back(t.lines.substr(from, to - from));
    }
    // A model named apart from its folder.
    if (t.lines.find("sModel torus.3ds") != std::string::npos)
        names.push_back("torus.3ds");
    const fs::path dir = fs::path(root) / TEMPLATE_DIR;
    std::error_code ec;
    // A name may occur twice, as spot.tga does in the loading template; the second time the file
    // exists and is passed over.
    for (const std::string &name : names) {
        const fs::path path = dir / name;
        if (fs::exists(path, ec))
            continue;
        // The error is not looked at here: without the folder the file cannot be opened, and the
        // check after writing reports that.
        fs::create_directories(dir, ec);
        std::ofstream out(path, std::ios::binary);
        out << file_bytes(name);
        // One test covers opening, writing and flushing, because a stream that has failed stays
        // failed. The flush brings out errors that buffering would otherwise hide until the file
        // is closed.
        if (!out.flush()) {
            *why = "cannot write '" + std::string(TEMPLATE_DIR) + name + "'";
            return false;
        }
    }
    return true;
}

// `spline` and `channel` count from 0 and `channel` must not be negative. Whatever has no name of
// its own falls back to its number, such as "channel 3" for the fourth channel of a light's second
// spline.
std::string section_channel_name(const std::string &type, int spline, int channel, int channels)
{
    static const std::vector<std::pair<std::string, std::vector<const char *>>> names = {
        {"image2D", {"scale x", "scale y", "rotation z", "translation x", "translation y"}},
        {"camera", {"position x", "position y", "position z", "angle x", "angle y", "angle z", "target x", "target y",
                    "target z", "field of view", "near", "far", "roll"}},
    };
    static const std::vector<const char *> placement = {"scale x",    "scale y",    "scale z",
                                                        "rotation x", "rotation y", "rotation z",
                                                        "translation x", "translation y", "translation z"};
    // Both sides are lowered before comparing, so the table can keep the usual spelling of the
    // types. The cast to unsigned char is needed because tolower is undefined for negative values.
    std::string lower = type;
    for (char &c : lower)
        c = (char)std::tolower((unsigned char)c);
    const std::vector<const char *> *list = nullptr;
    for (const auto &[t, n] : names) {
        std::string l = t;
        for (char &c : l)
            c = (char)std::tolower((unsigned char)c);
        if (l == lower)
            list = &n;
    }
    // These names apply only to splines of exactly nine channels, and for imageMatrix only to the
    // first two splines; an image spline with eight channels gets plain numbers.
    if (!list && (lower == "image" || lower == "imagepart" || (lower == "imagematrix" && spline < 2)) && channels == 9)
        list = &placement;
    // A light's first spline drives its colours and any later one its direction. The lists are
    // static, so the pointer stays valid after this block.
    if (lower == "light") {
        static const std::vector<const char *> light0 = {"ambient r", "ambient g", "ambient b", "diffuse r", "diffuse g",
                                                         "diffuse b", "specular r", "specular g", "specular b"},
                                               light1 = {"direction x", "direction y", "direction z"};
        list = spline == 0 ? &light0 : &light1;
    }
    if (list && channel < (int)list->size())
        return (*list)[(size_t)channel];
    return "channel " + std::to_string(channel);
}
