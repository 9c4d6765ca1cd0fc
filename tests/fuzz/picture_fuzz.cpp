// Fuzz entry: picture bytes through the decoders, from memory. The first
// byte picks the name's extension (and so the decoder): PNG, TGA, BMP or
// JPEG; the rest is the file. Messages are counted, not printed, so that
// an input costs its decoding alone.
#include "fuzz_setup.h"
#include "gfx/texture.h"

#include <SDL.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_setup();
    messages_set_quiet(true);
    if (size == 0)
        return 0;
    static const char *const names[] = {"fuzz.png", "fuzz.tga", "fuzz.bmp", "fuzz.jpg"};
    SDL_RWops *rw = SDL_RWFromConstMem(data + 1, (int)(size - 1));
    if (!rw)
        return 0;
    if (SDL_Surface *img = tex_decode(rw, names[data[0] % 4]))
        SDL_FreeSurface(img);
    return 0;
}
