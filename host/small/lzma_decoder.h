#pragma once
// A small decoder of raw LZMA streams (the LZMA1 coding of liblzma's raw
// encoder and of .lzma files, without their header), for the small
// program's loader: it links no library and calls nothing, so it needs no
// C library. The whole output is in memory and serves as the dictionary.
//
// Every read stays inside the input and every write inside the output: a
// damaged stream ends in a false result, never outside the two buffers.
#include <cstddef>
#include <cstdint>

// The properties byte (pb * 5 + lp) * 9 + lc; lc + lp at most this.
constexpr unsigned kLzmaMaxContextBits = 4;
// Probability slots for the largest lc + lp.
constexpr size_t kLzmaProbabilities = 1846 + (0x300u << kLzmaMaxContextBits);

// Decodes exactly outSize bytes from in[0..inSize). True when the stream
// gives them with every match inside what was decoded before it; an end
// marker may follow the last byte. probs is the decoder's work space.
bool lzmaDecode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, uint8_t properties, uint16_t* probs);
