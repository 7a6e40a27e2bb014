#pragma once
// Fixture songs and helpers shared by the tests.
#include <cstdint>
#include <vector>

#include "tools/lib/song_builder.h"

// The header of the worked examples: 128 ticks per quarter, 371519 us, 4/4.
SongData fixtureSongBase();
