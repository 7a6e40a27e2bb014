#pragma once
// The program without a song (pianola-stub) that `pack` completes, carried
// inside the tool.
#include <cstddef>
#include <cstdint>

const uint8_t* stubProgramData();
size_t stubProgramSize();
