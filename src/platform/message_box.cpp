// The message box stand-in: a small modal Xlib window with the caption as its
// title, the text and an OK button. Without a display (or with --batch) the
// caption and text go to standard error and the call returns at once.
#include "platform/platform.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool platform_batch = false;

namespace {

constexpr int BOX_MARGIN = 16;
constexpr int BOX_WRAP_COLUMNS = 72;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 26;

// Splits the text at newlines and wraps long lines at spaces (or hard at the
// column limit when a line has no space).
std::vector<std::string> box_wrap(const char *text)
{
    std::vector<std::string> lines;
    std::string line;
    // The terminator is handled inside the loop like a newline, so the last line is wrapped and
    // stored too. Empty text gives one empty line, and a trailing newline adds one.
    for (const char *p = text;; p++) {
        if (*p == '\n' || *p == '\0') {
            while ((int)line.size() > BOX_WRAP_COLUMNS) {
                // The search starts at index 72, so a space just past a full line still counts. A
                // 100-character line with a space there splits into 72 and 27; with no space at
                // all, into 72 and 28.
                size_t cut = line.rfind(' ', BOX_WRAP_COLUMNS);
                // A space at index 0 would give an empty piece, so it counts as no space.
                if (cut == std::string::npos || cut == 0)
                    cut = BOX_WRAP_COLUMNS;
                lines.push_back(line.substr(0, cut));
                // The space at the break is dropped; at a hard cut nothing is lost.
                line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
            }
            lines.push_back(line);
            line.clear();
            if (*p == '\0')
                break;
        } else if (*p != '\r') {
            line += *p;
        }
    }
    return lines;
}

void box_to_stderr(const char *caption, const char *text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

} // namespace

void message_box(const char *caption, const char *text)
{
    Display *dpy = platform_batch ? nullptr : XOpenDisplay(nullptr);
    if (!dpy) {
        box_to_stderr(caption, text);
        return;
    }

    std::vector<std::string> lines = box_wrap(text);
    int screen = DefaultScreen(dpy);
    XFontStruct *font = XLoadQueryFont(dpy, "fixed");
    // If the font can't be loaded, fixed estimates stand in: 14 pixels a line and 6 a character.
    // Text is then drawn in the graphics context's default font.
    int ascent = font ? font->ascent : 10;
    int line_height = font ? font->ascent + font->descent + 2 : 14;
    int text_width = 0;
    for (const std::string &l : lines) {
        int w = font ? XTextWidth(font, l.c_str(), (int)l.size()) : (int)l.size() * 6;
        text_width = std::max(text_width, w);
    }
    int width = std::max(text_width, BUTTON_WIDTH) + 2 * BOX_MARGIN;
    width = std::max(width, 240);
    // Three margins: above the text, between text and button, and below the button. One 14-pixel
    // line gives 48 + 14 + 26 = 88, which puts the button at 46, 16 below the text.
    int height = BOX_MARGIN * 3 + (int)lines.size() * line_height + BUTTON_HEIGHT;
    int bx = (width - BUTTON_WIDTH) / 2;
    int by = height - BOX_MARGIN - BUTTON_HEIGHT;

    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 1,
                                     BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    XStoreName(dpy, win, caption);
    XSizeHints *hints = XAllocSizeHints();
    if (hints) {
        // Equal minimum and maximum ask the window manager for a fixed size, since the layout is
        // computed only once.
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        XSetWMNormalHints(dpy, win, hints);
        XFree(hints);
    }
    // Registering for this protocol turns the title bar's close button into a ClientMessage;
    // otherwise the window manager may cut the whole display connection.
    Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, win, &wm_delete, 1);
    // Events are selected before the window is mapped, so that the first Expose, which draws the
    // contents, is not missed.
    XSelectInput(dpy, win, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    if (font)
        XSetFont(dpy, gc, font->fid);
    XMapRaised(dpy, win);

    bool done = false;
    while (!done) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
        case Expose:
            // A count above zero means more Expose events follow; only the last one redraws, and
            // it redraws everything.
            if (ev.xexpose.count == 0) {
                XClearWindow(dpy, win);
                XSetForeground(dpy, gc, BlackPixel(dpy, screen));
                for (size_t i = 0; i < lines.size(); i++)
                    XDrawString(dpy, win, gc, BOX_MARGIN,
                                BOX_MARGIN + ascent + (int)i * line_height,
                                lines[i].c_str(), (int)lines[i].size());
                XDrawRectangle(dpy, win, gc, bx, by, BUTTON_WIDTH, BUTTON_HEIGHT);
                int ow = font ? XTextWidth(font, "OK", 2) : 12;
                // XDrawString takes the baseline, not the top: with an ascent of 10 it lies 18
                // below the button's top, leaving 8 pixels above and below the letters.
                XDrawString(dpy, win, gc, bx + (BUTTON_WIDTH - ow) / 2,
                            by + (BUTTON_HEIGHT + ascent) / 2, "OK", 2);
            }
            break;
        case KeyPress: {
            KeySym sym = XLookupKeysym(&ev.xkey, 0);
            if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape)
                done = true;
            break;
        }
        // Any mouse button counts, on the press rather than the release.
        case ButtonPress:
            if (ev.xbutton.x >= bx && ev.xbutton.x < bx + BUTTON_WIDTH &&
                ev.xbutton.y >= by && ev.xbutton.y < by + BUTTON_HEIGHT)
                done = true;
            break;
        case ClientMessage:
            if ((Atom)ev.xclient.data.l[0] == wm_delete)
                done = true;
            break;
        default:
            break;
        }
    }
    // These all need the open connection, so closing the display comes last.
    if (font)
        XFreeFont(dpy, font);
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}
