// Owns the published beat level.
#include "sound/sound.h"

float beat = 0;
