// Reading the engine's 24-bit TGA frames, and writing small test pictures.
#pragma once

#include <functional>
#include <string>

struct rgb {
    int r, g, b;
};

// One decoded uncompressed 24-bit TGA, rows bottom first as written.
struct picture {
    int width = 0, height = 0;
    std::string data;   // BGR triples
    bool load(const std::string &path);
    // Pixel at column x of window row `row` counted from the bottom, as GL counts.
    rgb at(int x, int row) const;
    int lum(int x, int row) const;
    bool row_lit(int row) const;
    bool row_dark(int row) const;
};

// Frame n of a recording in dir/video (a test failure when it is missing).
picture recorded_frame(const std::string &dir, int n);

// Writes a 24-bit TGA; colour(x, y) gives the pixel with y = 0 the top row.
void picture_write(const std::string &path, int width, int height, const std::function<rgb(int, int)> &colour);

// Taps a key (an X keysym name: "s", "Escape") in the window titled `title`,
// waiting up to ten seconds for it to appear; false when it never did.
bool window_key(const std::string &title, const char *key);

// Asks the running engine whose window is titled `title` for a screenshot
// (its "s" key) and reads it back: screen file `number` of the data
// directory `dir` (an empty picture when none came within ten seconds).
picture window_screenshot(const std::string &dir, const std::string &title, int number);
