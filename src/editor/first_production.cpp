/*
 * Fills a folder that holds no .kvx file with a small starting production. It first searches the
 * whole tree for a script, then builds the contents in memory: two blended pictures, the embedded
 * font and the script text. Next it makes the folders and creates the files one by one, refusing
 * to open a file that exists. Each folder and file made is noted, so that a failure can take back
 * just those. The script is written last, when the pictures it names are in place.
 */
#include "editor/first_production.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The picture paths named in this text must match those in the list of files in
// first_production_write.
const char first_production_script[] =
    "; A new production: this script, the pictures of its loading screen and\n"
    "; the font the engine writes its overlays with. Lines \"name value\" set the\n"
    "; engine up; each section starts at its [type] line, plays from its start\n"
    "; to its end second, and is drawn in the order of its layer, lowest first.\n"
    "\n"
    "; The window: its size in pixels, and 1 to fill the screen instead.\n"
    "gl_width 640\n"
    "gl_height 360\n"
    "gl_fullscreen 0\n"
    "; 1 draws into a 16:9 band of the window, 0 into all of it.\n"
    "gl_panoramic 0\n"
    "; The timeline's last second, and 1 to start again from the first there.\n"
    "demo_end 60\n"
    "loop 1\n"
    "; 1 plays the music of a [sound] section (there is none yet).\n"
    "sound 0\n"
    "\n"
    "; The loading screen, shown while the sections load: a background, and a\n"
    "; picture that fades in as the bar fills. Its times lie after the end so\n"
    "; that it never plays on the timeline. The numbers: the bar's colour (red,\n"
    "; green, blue, alpha) and rectangle (x1 y1 x2 y2, 0 to 1 from the lower\n"
    "; left), the border's colour and rectangle, the border's width.\n"
    "[loading]\n"
    "id loading\n"
    "start 1000\n"
    "end 1001\n"
    "string data/loading_back.tga\n"
    "string data/loading_front.tga\n"
    "param 1 0.8 0.4 1\n"
    "param 0.2 0.1 0.8 0.14\n"
    "param 1 1 1 1\n"
    "param 0.19 0.09 0.81 0.15\n"
    "param 0.003\n";

namespace {

// An uncompressed 32-bit TGA, first row at the top, of a vertical blend
// between two colours.
std::string blend_tga(int size, const unsigned char top[3], const unsigned char bottom[3])
{
    // The TGA header is 18 bytes; those left at zero mean no image id, no colour map and an origin
    // of 0.
    std::string out(18, '\0');
    out[2] = 2;
    // Width and height are stored low byte first, so size must fit in 16 bits.
    out[12] = (char)(size & 0xFF);
    out[13] = (char)(size >> 8);
    out[14] = (char)(size & 0xFF);
    out[15] = (char)(size >> 8);
    out[16] = 32;
    out[17] = 0x28;   // 8 alpha bits, first row at the top
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            unsigned char rgb[3];
            // The weights add up to size - 1, so the first row is exactly top and the last exactly
            // bottom; size must be 2 or more. With size 64, a red going from 12 to 40 is (12 * 32
            // + 40 * 31) / 63 = 25 in row 31.
            for (int c = 0; c < 3; c++)
                rgb[c] = (unsigned char)((top[c] * (size - 1 - y) + bottom[c] * y) / (size - 1));
            // TGA keeps its pixels as blue, green, red, alpha; 0xFF makes them opaque.
            out += (char)rgb[2];
            out += (char)rgb[1];
            out += (char)rgb[0];
            out += (char)0xFF;
        }
    return out;
}

// A new file with these bytes; false (errno set) when it exists or cannot
// be made or written whole.
bool write_new(const fs::path &path, const std::string &bytes)
{
    // O_EXCL makes the test for an existing file and its creation one step, so a file that appears
    // in between is not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close and unlink can change it. A write of 0 bytes sets no
            // errno, so EIO stands in.
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            errno = e;
            return false;
        }
        // write may take only part of the bytes; the loop goes on from there.
        done += (size_t)n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        errno = e;
        return false;
    }
    return true;
}

} // namespace

bool first_production_write(const std::string &root, std::string *why)
{
    const fs::path dir(root);
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec))
        if (entry.path().extension() == ".kvx") {
            *why = "this folder already holds a production ('" + fs::relative(entry.path(), dir).string() + "')";
            return false;
        }
    // If the walk cannot begin, as when root does not exist, the loop runs zero times and only ec
    // tells it from an empty folder.
    if (ec) {
        *why = "cannot read the folder '" + root + "': " + ec.message();
        return false;
    }

    const unsigned char night[3] = {12, 14, 30}, dusk[3] = {40, 30, 70};
    const unsigned char dawn[3] = {90, 110, 190}, day[3] = {230, 200, 150};
    struct planned {
        fs::path path;
        std::string bytes;
    };
    const std::vector<planned> files = {
        {"data/loading_back.tga", blend_tga(64, night, dusk)},
        {"data/loading_front.tga", blend_tga(64, dawn, day)},
        {"data/fonts/font.tga",
         std::string(reinterpret_cast<const char *>(editor_font_atlas), (size_t)editor_font_atlas_size)},
        {"main.kvx", first_production_script},
    };
    // What this call makes, to be taken away again if a later step fails.
    std::vector<fs::path> made_dirs, made_files;
    // Newest first: the files go before their folders and data/fonts before data, because rmdir
    // removes only empty folders.
    auto undo = [&] {
        for (auto it = made_files.rbegin(); it != made_files.rend(); ++it)
            ::unlink(it->c_str());
        for (auto it = made_dirs.rbegin(); it != made_dirs.rend(); ++it)
            ::rmdir(it->c_str());
    };
    // mkdir makes one level at a time, so the parent comes first.
    for (const fs::path &sub : {fs::path("data"), fs::path("data/fonts")}) {
        const fs::path p = dir / sub;
        if (::mkdir(p.c_str(), 0755) == 0) {
            made_dirs.push_back(p);
        } else if (errno != EEXIST || !fs::is_directory(p, ec)) {
            *why = "cannot make the folder '" + sub.string() + "' in '" + root + "': " +
                   (errno == EEXIST ? std::string("a file of that name is in the way") : std::strerror(errno));
            // The reason is put together before this call, whose unlink and rmdir may change
            // errno.
            undo();
            return false;
        }
    }
    for (const planned &f : files) {
        const fs::path p = dir / f.path;
        // main.kvx is not skipped: if one has appeared since the search, write_new fails and the
        // call reports it.
        if (fs::exists(p, ec) && f.path != "main.kvx")
            continue;   // a picture or font already there is kept as it is
        if (!write_new(p, f.bytes)) {
            *why = "cannot write '" + f.path.string() + "' in '" + root + "': " + std::strerror(errno);
            undo();
            return false;
        }
        // Noted only after success, so undo cannot remove a file that was there before.
        made_files.push_back(p);
    }
    return true;
}
