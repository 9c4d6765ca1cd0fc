// File access for the whole engine: ordinary whole-file reads, the
// archive-aware layer over zziplib, line reads and the SDL stream adapter.
#include "core/files.h"

#include "core/messages.h"
#include "formats/archive_search.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Tried in order when a leading part of a path is taken as an archive name.
zzip_strings_t archive_suffixes[] = {"", ".dat", ".DAT", ".zip", ".ZIP", nullptr};

// Lets unique_ptr close the file on every return path; it is not called for a null pointer.
struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};

} // namespace

char *loadFile(const char *path, long *size_out)
{
    std::unique_ptr<FILE, file_closer> f(std::fopen(path, "rb"));
    struct stat st;
    // On Linux fopen can open a directory for reading, so the type is checked before the size is
    // asked for.
    if (!f || fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) {
        dkernel_error("loadFile: File error: '%s'", path);
        return nullptr;
    }
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0)
        size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) {
        // Not a seekable file (a directory, a pipe): nothing can be read.
        dkernel_error("loadFile: Reading error");
        return nullptr;
    }
    // The one extra byte and the () that zeroes the buffer provide the terminating zero. The
    // nothrow form returns null, so running out of memory is reported like the other errors.
    char *buffer = new (std::nothrow) char[(size_t)size + 1]();
    if (!buffer) {
        dkernel_error("loadFile: Memory error");
        return nullptr;
    }
    if (std::fread(buffer, 1, (size_t)size, f.get()) != (size_t)size) {
        delete[] buffer;
        dkernel_error("loadFile: Reading error");
        return nullptr;
    }
    // Written only on success; after a failure the caller's variable keeps its old value.
    if (size_out)
        *size_out = size;
    return buffer;
}

long file_size(const char *path)
{
    std::unique_ptr<FILE, file_closer> f(std::fopen(path, "rb"));
    if (!f) {
        dkernel_error("loadFile: File error: '%s'", path);
        return 0;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return 0;
    long size = std::ftell(f.get());
    // A failed ftell returns -1, which becomes 0 here, so callers cannot tell a failure from an
    // empty file.
    return size < 0 ? 0 : size;
}

ZZIP_FILE *archive_fopen(const char *path, const char *mode)
{
    // Only reading is ever asked of the layer; "rt" reads the same bytes.
    if (!mode || !std::strchr(mode, 'r'))
        return nullptr;
    struct stat st;
    // A path that exists is decided here: a regular file is opened, a directory gives null. Only a
    // path that does not exist goes on to the archive search.
    if (stat(path, &st) == 0)
        return S_ISREG(st.st_mode) ? zzip_open_ext_io(path, O_RDONLY, 0, archive_suffixes, nullptr) : nullptr;

    return archive_find(path, "", [](const std::string &name) {
        // Only a regular file is accepted as an archive, so a directory with a fitting name is
        // turned down.
        struct stat archive;
        return stat(name.c_str(), &archive) == 0 && S_ISREG(archive.st_mode);
    });
}

ZZIP_DIR *archive_opendir(const char *path)
{
    return zzip_opendir_ext_io(path, 0, archive_suffixes, nullptr);
}

long archive_read(ZZIP_FILE *file, void *buffer, size_t count)
{
    zzip_ssize_t n = zzip_read(file, buffer, count);
    return n < 0 ? -1 : (long)n;
}

char *file_read_line(char *buffer, int size, ZZIP_FILE *file)
{
    if (size < 1)
        return nullptr;
    int stored = 0;
    // Stops one byte short of the size to leave room for the zero. Either terminator ends a line,
    // so "ab\r\n" comes back as "ab\r" and then as "\n".
    while (stored < size - 1) {
        char c;
        if (archive_read(file, &c, 1) != 1)
            break;
        buffer[stored++] = c;
        if (c == '\n' || c == '\r')
            break;
    }
    // Nothing stored means the end of the file or a failed read; a size of 1, which has room only
    // for the zero, also ends here.
    if (stored == 0)
        return nullptr;
    buffer[stored] = '\0';
    return buffer;
}

char *archive_load(const char *path, size_t *size, bool *reported)
{
    // Cleared first, so that a null result without a report, such as for a missing file, is told
    // apart from one already reported.
    if (reported)
        *reported = false;
    ZZIP_FILE *f = archive_fopen(path, "rb");
    if (!f)
        return nullptr;
    std::vector<char> data;
    char chunk[16384];
    long n;
    // After the loop `n` tells why it ended: 0 at the end of the file, -1 for damaged data, -2 for
    // the size limit.
    while ((n = archive_read(f, chunk, sizeof chunk)) > 0) {
        // A small entry can inflate to gigabytes: reading stops at the limit.
        if (data.size() + (size_t)n > ARCHIVE_LOAD_MAX) {
            n = -2;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    // Closed before any report, since dkernel_error may end the process.
    zzip_fclose(f);
    if (n < 0) {
        if (n == -2)
            dkernel_error("File too large: '%s' (limited to %d MiB)", path, (int)(ARCHIVE_LOAD_MAX >> 20));
        else
            dkernel_error("Damaged data in '%s'", path);
        if (reported)
            *reported = true;
        return nullptr;
    }
    char *buffer = new (std::nothrow) char[data.size() + 1];
    if (!buffer)
        return nullptr;
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    buffer[data.size()] = '\0';
    if (size)
        *size = data.size();
    return buffer;
}

namespace {

ZZIP_FILE *stream_file(SDL_RWops *ops)
{
    return static_cast<ZZIP_FILE *>(ops->hidden.unknown.data1);
}

int stream_seek(SDL_RWops *ops, int offset, int whence)
{
    if (zzip_seek(stream_file(ops), offset, whence) < 0)
        return -1;
    // SDL expects the new position from a seek, not just success.
    return (int)zzip_tell(stream_file(ops));
}

// Returns whole objects read, as SDL's callers expect when they read a
// header as one object of its size.
int stream_read(SDL_RWops *ops, void *ptr, int size, int maxnum)
{
    // Refuses counts that would turn huge as size_t, and keeps the division below from dividing by
    // 0.
    if (size <= 0 || maxnum <= 0)
        return 0;
    size_t want = (size_t)size * (size_t)maxnum;
    long got = archive_read(stream_file(ops), ptr, want);
    if (got < 0)
        return -1;
    // Ten bytes read as objects of 4 count as 2; the two bytes left over have still been consumed.
    return (int)(got / size);
}

int stream_write(SDL_RWops *, const void *, int, int)
{
    // The stream is read-only: zero objects written tells SDL that nothing was stored.
    return 0;
}

int stream_close(SDL_RWops *ops)
{
    // Frees the SDL structure as well as the file, so the stream must not be used after closing.
    if (ops) {
        zzip_fclose(stream_file(ops));
        SDL_FreeRW(ops);
    }
    return 0;
}

} // namespace

SDL_RWops *image_stream_open(const char *path, const char *mode)
{
    // Modes without an 'r' bypass the archive layer, which only reads, and go to SDL's ordinary
    // files.
    if (!std::strchr(mode, 'r'))
        return SDL_RWFromFile(path, mode);
    ZZIP_FILE *f = archive_fopen(path, mode);
    if (!f)
        return nullptr;
    SDL_RWops *ops = SDL_AllocRW();
    if (!ops) {
        // No stream exists to take over the file, so it is closed here.
        zzip_fclose(f);
        return nullptr;
    }
    ops->seek = stream_seek;
    ops->read = stream_read;
    ops->write = stream_write;
    ops->close = stream_close;
    // From here on the stream owns the file: stream_close closes it, and the other callbacks reach
    // it through this pointer.
    ops->hidden.unknown.data1 = f;
    return ops;
}
