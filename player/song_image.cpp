#include "player/song_image.h"

bool songRead(SongIndex&, const uint8_t*) { return false; }
SongCheck songValidate(const uint8_t*, uint32_t) { return {false, 0, "not implemented"}; }
