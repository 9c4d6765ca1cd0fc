// A bounded reader over bytes from outside (model files, chunks of them):
// a span and a position. Every read checks what remains first; a read past
// the end fails, leaves the position where it was and marks the reader
// failed, so a loader can read a whole record and test once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct byte_reader {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool failed = false;

    byte_reader() = default;
    byte_reader(const void *bytes, size_t length) : data(static_cast<const uint8_t *>(bytes)), size(length) {}

    size_t remaining() const { return size - pos; }
    bool at_end() const { return pos >= size; }

    // Takes n bytes, or fails.
    const uint8_t *take(size_t n)
    {
        if (failed || n > remaining()) {
            failed = true;
            return nullptr;
        }
        const uint8_t *p = data + pos;
        pos += n;
        return p;
    }
    bool skip(size_t n) { return take(n) != nullptr; }

    bool u8(uint8_t *out)
    {
        const uint8_t *p = take(1);
        if (p)
            *out = p[0];
        return p;
    }
    bool u16le(uint16_t *out)
    {
        const uint8_t *p = take(2);
        if (p)
            *out = (uint16_t)(p[0] | p[1] << 8);
        return p;
    }
    bool u16be(uint16_t *out)
    {
        const uint8_t *p = take(2);
        if (p)
            *out = (uint16_t)(p[0] << 8 | p[1]);
        return p;
    }
    bool u32le(uint32_t *out)
    {
        const uint8_t *p = take(4);
        if (p)
            *out = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        return p;
    }
    bool u32be(uint32_t *out)
    {
        const uint8_t *p = take(4);
        if (p)
            *out = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
        return p;
    }
    bool f32le(float *out)
    {
        uint32_t bits;
        if (!u32le(&bits))
            return false;
        std::memcpy(out, &bits, sizeof bits);
        return true;
    }
    bool f32be(float *out)
    {
        uint32_t bits;
        if (!u32be(&bits))
            return false;
        std::memcpy(out, &bits, sizeof bits);
        return true;
    }

    // A zero-terminated string of at most max_length characters, copied
    // into out (which holds max_length + 1 bytes). Fails when no zero byte
    // comes within the limit or before the end.
    bool cstring(char *out, size_t max_length)
    {
        if (failed)
            return false;
        const size_t limit = remaining() < max_length + 1 ? remaining() : max_length + 1;
        const void *zero = std::memchr(data + pos, 0, limit);
        if (!zero) {
            failed = true;
            return false;
        }
        const size_t length = (size_t)(static_cast<const uint8_t *>(zero) - (data + pos));
        std::memcpy(out, data + pos, length + 1);
        pos += length + 1;
        return true;
    }

    // The next n bytes as a reader of their own (a chunk's body); this one
    // moves past them. Fails like take.
    bool sub(size_t n, byte_reader *out)
    {
        const uint8_t *p = take(n);
        if (!p)
            return false;
        *out = byte_reader(p, n);
        return true;
    }
};

// count x size without overflow, and within what the reader still holds:
// the check before a loader allocates count records of `size` bytes.
inline bool reader_fits(const byte_reader &r, size_t count, size_t size)
{
    return size == 0 || (count <= r.remaining() / size);
}
