#pragma once
// The programs that `pack` completes, carried inside the tool: the fast
// program without a song (pianola-stub), the small one (pianola-small-stub)
// and the loader at the front of a small program (pianola-unpack).
#include <cstddef>
#include <cstdint>

struct ProgramBytes {
    const uint8_t* data;
    size_t size;
};

ProgramBytes stubProgram();
ProgramBytes smallStubProgram();
ProgramBytes unpackProgram();
