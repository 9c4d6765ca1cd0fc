// PNG pictures through libpng with a reader that stops where the bytes end.
// SDL_image 1.2 feeds libpng from a stream whose short reads it ignores, so
// a picture cut short (a copy in progress, a save caught half-written) can
// have libpng read the same stale bytes for ever; here a short read is the
// end of the picture.
#pragma once

#include <SDL.h>

// Decodes the PNG at the stream's position into the surface SDL_image's PNG
// loader gives for the same file (its transformations, its palette and
// colour key), so that every well-formed picture shows as it did. Null with
// SDL's error set when the bytes are not a whole PNG. The stream stays open.
SDL_Surface *png_load(SDL_RWops *rw);
