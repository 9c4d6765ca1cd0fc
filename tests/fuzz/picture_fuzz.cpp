// Fuzz entry: picture files through the texture loader. The first byte picks
// the name's extension (and so the decoder): PNG, TGA, BMP or JPEG; the rest
// is the file.
#include "fuzz_setup.h"
#include "gfx/texture.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    if (size == 0)
        return 0;
    static const char *const extensions[] = {"png", "tga", "bmp", "jpg"};
    const std::string path = "/tmp/tessera-picture-fuzz-" + std::to_string(getpid()) + "." + extensions[data[0] % 4];
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    const int slot = tex_load(path.c_str(), 0);
    if (slot >= 0)
        tex_release(slot);
    std::remove(path.c_str());
    return 0;
}
