// Renders the overlay font atlas: a 256 x 256 32-bit TGA of 16 x 16 cells,
// cell i holding the glyph of the engine's character table entry i, white
// with the glyph's coverage as alpha. Usage: fontgen FONT.ttf OUT.tga
#include "gfx/font_charset.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int CELL = 16;
constexpr int GRID = 16;
constexpr int SIZE = CELL * GRID;

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fontgen FONT.ttf OUT.tga\n");
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
        std::fprintf(stderr, "fontgen: cannot open font '%s'\n", argv[1]);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, 13);
    std::vector<unsigned char> alpha(SIZE * SIZE, 0);   // top row first

    const int cells = FONT_CHARSET_SIZE;
    for (int i = 0; i < cells; i++) {
        if (FT_Load_Char(face, (unsigned char)overlay_charset[i], FT_LOAD_RENDER))
            continue;
        const FT_GlyphSlot g = face->glyph;
        const int cx = (i % GRID) * CELL, cy = (i / GRID) * CELL;
        // Baseline 3 pixels above the cell's bottom; centred horizontally.
        const int ox = cx + (CELL - (int)(g->advance.x >> 6)) / 2 + g->bitmap_left;
        const int oy = cy + CELL - 3 - g->bitmap_top;
        for (unsigned r = 0; r < g->bitmap.rows; r++)
            for (unsigned c = 0; c < g->bitmap.width; c++) {
                int x = ox + (int)c, y = oy + (int)r;
                if (x < cx || x >= cx + CELL || y < cy || y >= cy + CELL)
                    continue;
                unsigned char v = g->bitmap.buffer[r * g->bitmap.pitch + c];
                alpha[y * SIZE + x] = std::max(alpha[y * SIZE + x], v);
            }
    }

    FILE *f = std::fopen(argv[2], "wb");
    if (!f) {
        std::fprintf(stderr, "fontgen: cannot write '%s'\n", argv[2]);
        return 1;
    }
    // Uncompressed true colour, 32 bits, 8 alpha bits, top-left origin.
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      SIZE & 0xFF, SIZE >> 8, SIZE & 0xFF, SIZE >> 8, 32, 0x28};
    std::fwrite(header, 1, sizeof header, f);
    for (unsigned char a : alpha) {
        const unsigned char bgra[4] = {255, 255, 255, a};
        std::fwrite(bgra, 1, 4, f);
    }
    std::fclose(f);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return 0;
}
