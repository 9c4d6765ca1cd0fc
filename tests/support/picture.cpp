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

// Xlib last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The top-level window titled `title`, or 0.
Window window_named(Display *display, Window under, const std::string &title)
{
    char *name = nullptr;
    if (XFetchName(display, under, &name) && name) {
        const bool found = title == name;
        XFree(name);
        if (found)
            return under;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++)
        found = window_named(display, children[i], title);
    if (children)
        XFree(children);
    return found;
}

// Windows of other programs on the same display come and go while the tree
// is walked: one gone between listing and asking its name is skipped, not
// a fatal X error.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

} // namespace

bool window_key(const std::string &title, const char *key)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const XErrorHandler before = XSetErrorHandler(ignore_x_error);
    Window window = 0;
    for (int i = 0; i < 200 && !(window = window_named(display, DefaultRootWindow(display), title)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (window) {
        // Each tap gets times of its own, well apart from the last one's: a
        // release and a press of the same key with (nearly) the same time
        // are taken for the key held down, and the press is dropped, when
        // both wait in the queue of a busy engine.
        static unsigned long clock = 1000;
        clock += 100;
        XKeyEvent e{};
        e.display = display;
        e.window = window;
        e.root = DefaultRootWindow(display);
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(display, XStringToKeysym(key));
        e.type = KeyPress;
        e.time = clock;
        XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent *>(&e));
        e.type = KeyRelease;
        e.time = clock + 20;
        XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
        XSync(display, False);
    }
    XSync(display, False);
    XSetErrorHandler(before);
    XCloseDisplay(display);
    return window != 0;
}

picture window_screenshot(const std::string &dir, const std::string &title, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "/screen%02d.tga", number);
    EXPECT_TRUE(window_key(title, "s")) << "no window titled " << title;
    picture p;
    for (int i = 0; i < 200 && !p.load(dir + name); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return p;
}
