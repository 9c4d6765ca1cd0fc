// Layer description files.
#include "models/layers.h"

#include "core/files.h"
#include "formats/lines.h"
#include "core/messages.h"
#include "core/script.h"
#include "gfx/texture.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// A line is taken as the file reader takes it: at most 511 characters a
// read, its terminator kept.
constexpr size_t LAYER_LINE_SIZE = 512;

// Turns the text of a layer file into a linked chain of passes. layer_file_load fetches the text
// and layer_file_parse cuts it into pieces, handing each to line, where a "{" appends a pass and
// other text goes to setting, which edits the newest pass. first owns the chain, while last only
// points at its tail. A bad setting is reported and parsing goes on, so a chain can come back even
// after errors.
struct layer_parse {
    const char *source;
    int line_no = 1;
    std::unique_ptr<model_layer> first;
    model_layer *last = nullptr;
    layer_texture_loader load_texture;

    void error(const char *message) { script_error(message, source, line_no); }

    void setting(const char *line)
    {
        char name[LAYER_LINE_SIZE], value[LAYER_LINE_SIZE];
        line_split(line, name, sizeof name, value, sizeof value);
        // The value runs to the line end, without its terminator.
        value[std::strcspn(value, "\r\n")] = '\0';
        // Not null here: line calls setting only once a "{" has added a pass.
        model_layer *l = last;
        // The %511s widths below leave room for the terminator in these buffers.
        char word[LAYER_LINE_SIZE], word2[LAYER_LINE_SIZE];
        if (strcasecmp(name, "mode") == 0) {
            // sscanf writes nothing when the value is blank, so the word is emptied first and the
            // lookup gets a proper string.
            word[0] = '\0';
            std::sscanf(value, "%511s", word);
            l->mode = name_table_find(word, render_modes, RENDER_MODE_COUNT);
            if (l->mode == -1)
                error("Unknown render mode");
        } else if (strcasecmp(name, "blend") == 0) {
            // Blending is switched on before the value is checked; with fewer than two words the
            // pass keeps the factors it had.
            l->blend_on = 1;
            if (std::sscanf(value, "%511s %511s", word, word2) < 2) {
                error("Invalid blend");
                return;
            }
            const int src = name_table_find(word, blend_factors, BLEND_FACTOR_COUNT);
            const int dst = name_table_find(word2, blend_factors, BLEND_FACTOR_COUNT);
            l->blend_src = (GLenum)src;
            l->blend_dst = (GLenum)dst;
            if (src == -1 || dst == -1)
                error("Invalid blend factor");
        } else if (strcasecmp(name, "alpha") == 0) {
            float from, to;
            l->alpha_on = 1;
            const int n = std::sscanf(value, "%511s %f %f", word, &from, &to);
            if (n < 2) {
                error("Invalid alpha");
                return;
            }
            l->alpha_from = from;
            // A single number serves as both ends: a word and 0.5 give n = 2 and a range of 0.5 to
            // 0.5, while a word, 0.2 and 0.8 give n = 3 and keep both.
            l->alpha_to = n == 3 ? to : from;
            const int func = name_table_find(word, alpha_functions, ALPHA_FUNCTION_COUNT);
            l->alpha_func = (GLenum)func;
            if (func == -1)
                error("Invalid alpha function");
        } else if (strcasecmp(name, "color") == 0) {
            // sscanf stores straight into the pass, so a line with two numbers changes the first
            // two components and is then reported.
            if (std::sscanf(value, "%f %f %f %f", &l->color[0], &l->color[1], &l->color[2], &l->color[3]) != 4)
                error("Invalid color");
        } else if (strcasecmp(name, "texture") == 0) {
            // A second texture line in the same pass gives back the slot that the first one
            // obtained.
            if (l->texture_owned)
                tex_release(l->texture);
            // A failed load leaves the texture 0, as the loader's message says.
            const int slot = load_texture(value);
            l->texture = slot < 0 ? 0 : slot;
            l->texture_owned = slot >= 0;
        } else if (strcasecmp(name, "cullface") == 0) {
            l->cull_on = 1;
            if (strcasecmp(value, "front") == 0)
                l->cull_face = GL_FRONT;
            else if (strcasecmp(value, "back") == 0)
                l->cull_face = GL_BACK;
            else
                error("Invalid cullface");
        } else if (strcasecmp(name, "linewidth") == 0) {
            if (std::sscanf(value, "%f", &l->line_width) != 1)
                error("Invalid line width");
        } else if (strcasecmp(name, "node") == 0) {
            l->node = value;
        } else {
            error("Unknown layer variable");
        }
    }

    void line(const char *text)
    {
        // The first character alone decides, so text after a "{" on its line is ignored. A "}"
        // closes nothing: settings after it still reach the newest pass.
        switch (text[0]) {
        case '{': {
            auto layer = std::make_unique<model_layer>();
            // The raw pointer is taken before the moves below empty layer.
            model_layer *added = layer.get();
            if (last)
                last->next = std::move(layer);
            else
                first = std::move(layer);
            last = added;
            break;
        }
        case '}':
        case ';':
        case '\n':
        case '\r':
        case '\0':
            break;
        default:
            // Settings before the first "{" are dropped without a message.
            if (last)
                setting(text);
            break;
        }
    }
};

// The loader that layer_file_load passes in; the parser knows it only as a function pointer and so
// can run with another one.
int load_and_upload(const char *path)
{
    const int slot = tex_load(path, 1);
    if (slot < 0)
        return -1;
    tex_set_flags(slot, TEX_MODULATE);
    tex_upload(slot, 1);
    return slot;
}

} // namespace

std::unique_ptr<model_layer> layer_file_parse(const char *text, size_t length, const char *source,
                                              layer_texture_loader load_texture)
{
    layer_parse ps{source, 1, nullptr, nullptr, load_texture};
    line_cursor lines(text, length);
    const char *p;
    size_t content;
    bool terminated;
    while (lines.next(&p, &content, &terminated)) {
        // The terminator counts towards the length, so an empty line has length 1 and is still
        // parsed and numbered.
        size_t len = content + (terminated ? 1 : 0);
        if (len == 0)
            break;   // the end of the text
        // Pieces of at most 511 characters, as a 512-byte read takes them.
        while (len > 0) {
            // A line of 1200 characters with its terminator becomes pieces of 511, 511 and 178.
            // Each is judged by its own first character and advances the line number.
            const size_t piece = len < LAYER_LINE_SIZE - 1 ? len : LAYER_LINE_SIZE - 1;
            char line[LAYER_LINE_SIZE];
            std::memcpy(line, p, piece);
            line[piece] = '\0';
            // A NUL inside a line ends it, as it ends a C string.
            ps.line(line);
            ps.line_no++;
            p += piece;
            len -= piece;
        }
    }
    // A member is not moved implicitly on return, so the std::move is required.
    return std::move(ps.first);
}

std::unique_ptr<model_layer> layer_file_load(const char *path)
{
    size_t size = 0;
    bool reported = false;
    char *text = archive_load(path, &size, &reported);
    if (!text) {
        // archive_load tells through the flag whether it has already given a message, which avoids
        // a second one.
        if (!reported)
            dkernel_error("Error loading '%s'", path);
        return nullptr;
    }
    std::unique_ptr<model_layer> layers = layer_file_parse(text, size, path, load_and_upload);
    // The parser worked on copies of the lines, so the text can be freed once it returns.
    delete[] text;
    return layers;
}
