// A minimal zip writer (local headers, central directory, end record).
#include "zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>

namespace {

// Builds the whole archive in memory: each entry adds a header, name and data to one string and a
// matching directory record to another, and both are written out with the end record behind them.
// Fields are appended low byte first, so the order and width of the calls are the file layout.
// Sizes and offsets have 32 bits and the entry count 16.
void put16(std::string &out, uint32_t v)
{
    out += (char)(v & 0xFF);
    out += (char)((v >> 8) & 0xFF);
}

void put32(std::string &out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string deflate_raw(const std::string &data)
{
    z_stream zs{};
    // Negative window bits give a raw deflate stream without zlib header or checksum, as zip
    // expects.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Sized for the worst case, so one Z_FINISH call can complete the stream; total_out then trims
    // it.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = (Bytef *)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef *)out.data();
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

} // namespace

bool zip_write(const std::string &path, const std::vector<zip_entry> &entries)
{
    std::string body, central;
    for (const zip_entry &e : entries) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)e.data.data(), (uInt)e.data.size());
        std::string stored = e.deflate ? deflate_raw(e.data) : e.data;
        // Runs after the CRC is taken and keeps the length, so the headers still describe the
        // layout while the bytes become 0xFF, 0xF8, 0xF1 and so on.
        if (e.corrupt)
            for (size_t i = 0; i < stored.size(); i++)
                stored[i] = (char)(0xFF - i * 7);
        uint16_t method = e.deflate ? 8 : 0;
        // Taken before the header is appended: after a first entry with a 5-byte name and 10
        // stored bytes, the next offset is 30 + 5 + 10 = 45.
        uint32_t offset = (uint32_t)body.size();

        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, 0);
        put16(body, method);
        put16(body, 0);
        put16(body, 0x21);
        put32(body, crc);
        put32(body, (uint32_t)stored.size());
        put32(body, (uint32_t)e.data.size());
        put16(body, (uint32_t)e.name.size());
        put16(body, 0);
        body += e.name;
        body += stored;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, (uint32_t)stored.size());
        put32(central, (uint32_t)e.data.size());
        put16(central, (uint32_t)e.name.size());
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += e.name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, (uint32_t)entries.size());
    put16(end, (uint32_t)entries.size());
    put32(end, (uint32_t)central.size());
    // The directory follows the body directly, so the body's size is its offset.
    put32(end, (uint32_t)body.size());
    put16(end, 0);

    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::string all = body + central + end;
    bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
    // fclose comes first so that the file is closed even after a short write, and a failed final
    // flush also returns false.
    return std::fclose(f) == 0 && ok;
}
