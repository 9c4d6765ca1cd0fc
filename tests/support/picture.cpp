// Test pictures in and out.
#include "picture.h"

#include "kernel_fixture.h"

#include "gfx/capture.h"
#include "process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

bool picture::load(const std::string &path)
{
    std::string f = slurp(path);
    if (f.size() < 18 || f[2] != 2)
        return false;
    width = (unsigned char)f[12] | (unsigned char)f[13] << 8;
    height = (unsigned char)f[14] | (unsigned char)f[15] << 8;
    data = f.substr(18);
    return data.size() == (size_t)width * height * 3;
}

rgb picture::at(int x, int row) const
{
    size_t i = ((size_t)row * width + x) * 3;
    return {(unsigned char)data[i + 2], (unsigned char)data[i + 1], (unsigned char)data[i]};
}

int picture::lum(int x, int row) const
{
    rgb p = at(x, row);
    return p.r + p.g + p.b;
}

bool picture::row_lit(int row) const
{
    for (int x = 0; x < width; x++)
        if (lum(x, row) == 0)
            return false;
    return true;
}

bool picture::row_dark(int row) const
{
    for (int x = 0; x < width; x++)
        if (lum(x, row) != 0)
            return false;
    return true;
}

void picture_write(const std::string &path, int width, int height, const std::function<rgb(int, int)> &colour)
{
    std::vector<unsigned char> px((size_t)width * height * 3);
    for (int row = 0; row < height; row++)
        for (int x = 0; x < width; x++) {
            rgb c = colour(x, height - 1 - row);
            unsigned char *p = &px[((size_t)row * width + x) * 3];
            p[0] = (unsigned char)c.r;
            p[1] = (unsigned char)c.g;
            p[2] = (unsigned char)c.b;
        }
    std::string tga;
    tga_encode(tga, px.data(), width, height, 0);
    write_file(path, tga);
}

picture recorded_frame(const std::string &dir, int n)
{
    char name[64];
    std::snprintf(name, sizeof name, "/video/%08d.tga", n);
    picture p;
    EXPECT_TRUE(p.load(dir + name)) << name;
    return p;
}

picture window_screenshot(const std::string &dir, const std::string &title, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "/screen%02d.tga", number);
    const std::string cmd = "timeout 20 xdotool search --sync --name '" + title + "' key --window %1 s > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    picture p;
    for (int i = 0; i < 200 && !p.load(dir + name); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return p;
}
