// Data file access: whole-file reads from the ordinary file system, and
// streamed reads through the archive-aware layer, which looks for a missing
// file inside zip archives named by a leading part of its path.
#pragma once

#include <zzip/zzip.h>

#include <cstddef>

struct SDL_RWops;

// Whole file plus a terminating zero byte, or null after "loadFile: ..." errors.
// Free with delete[]. The file's size goes into *size when asked for.
char *loadFile(const char *path, long *size = nullptr);
// Size in bytes, or 0 when the file cannot be opened.
long file_size(const char *path);

// Archive-aware opens with the engine's suffix list ("", ".dat", ".DAT",
// ".zip", ".ZIP"): an ordinary file first, then an entry of an archive.
ZZIP_FILE *archive_fopen(const char *path, const char *mode);
// Lists an ordinary directory or an archive; null for anything else.
ZZIP_DIR *archive_opendir(const char *path);
// Reads up to count bytes: the number read, 0 at the end, -1 when the data is
// damaged (a corrupt compressed stream ends the read instead of looping).
long archive_read(ZZIP_FILE *file, void *buffer, size_t count);

// One line, terminator included, cut at size - 1 bytes; null at the end of
// the file.
char *file_read_line(char *buffer, int size, ZZIP_FILE *file);

// What archive_load reads of one file at the most.
constexpr size_t ARCHIVE_LOAD_MAX = (size_t)256 << 20;

// Whole archive-aware file into a new zero-terminated buffer (delete[]), its
// length in *size; null when it cannot be opened or read. A file that exists
// but is damaged or over ARCHIVE_LOAD_MAX is reported here ("Damaged data in
// '%s'", "File too large: ...") and *reported is set, so that the caller
// does not report it again as missing.
char *archive_load(const char *path, size_t *size, bool *reported = nullptr);

// An SDL stream over an archive-aware file, for image decoding. SDL_image
// frees it when done.
SDL_RWops *image_stream_open(const char *path, const char *mode);
