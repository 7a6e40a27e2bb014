#pragma once
// The song decompiler: a song image out to a score (Standard MIDI File) and
// a patch bank (TOML) that the compiler turns back into the same image, byte
// for byte.
//
// How the mapping stays exact:
// - timeDivision is the file's ticks per quarter note; one above 32767,
//   which a file cannot hold, goes into the bank as [song] division, and
//   the file holds it halved until it fits;
// - track 1 holds the global events: each one as a tempo meta event followed
//   by a time-signature meta event at its tick, which the compiler folds
//   back into one global event (two events at one tick stay two, in their
//   order, because the second tempo finds the first event's tempo already
//   set). The denominator is written as its power of two, the third byte as
//   the signature's 32nds-per-quarter byte. A tempo past the player's limit
//   at 44100 Hz and a denominator that is no power of two go into the bank
//   as a [[song.change]] (see patch_bank.h);
// - each channel with notes gets a track of its own, its events in tick
//   order and, at one tick, in the scheduler's order: program changes,
//   controllers 1 to 7, pitch bends, notes. The compiler sorts events into
//   lists by kind and keeps file order within a list, so list order and the
//   order of same-tick events of a list survive. A note of velocity 0 is a
//   note off (velocity 64), which the compiler reads as velocity 0;
// - the score's ticks go on rising where a list passes tick 2^32 - 1 (the
//   image and the player count ticks modulo 2^32); the bank then says
//   [song] tick-wrap = true;
// - spans the player counts modulo 2^32 are listed as [song] long-spans,
//   ticks whose events need more than one 4096-byte block as split-blocks;
// - the bank keeps every patch record byte by byte, one [[patch]] per
//   program 0 to N-1, the GlobalParams block as its named bytes plus its
//   unused bytes, the texts as written (texts past the 64th as unused-texts),
//   and songLength under [song] when it is not the tick of the last event;
// - [layout] keeps a PatchMap or SpeechTexts block that is not laid out the
//   compiler's way (its size, its items' offsets and the bytes no item
//   covers; records past program 127 by their offsets alone, their bytes
//   with the uncovered ones), a SpeechTexts block the player ignores, and
//   trailing bytes. A SpeechTexts block whose texts share their bytes so
//   often that they would take more than 1 MiB in the bank is kept as its
//   bytes; trailing bytes and an ignored block above 64 KiB go into files
//   beside the bank.
// Every image the validator accepts is carried this way. Others are refused
// with a message (an event value above 127: the score has no such value).
// Before anything is written the result is compiled in memory and compared
// with the image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "songs/song_compile.h"

// Trailing bytes and an ignored SpeechTexts block of more than this go into
// files beside the bank ([layout] trailing = { file = "trailing.bin" },
// speech-block = { file = "speech-block.bin" }).
constexpr size_t kBankBytesInline = size_t{64} << 10;

struct DecompiledFile {
    std::string name;  // beside the bank
    std::vector<uint8_t> bytes;
};

// Serves the files a decompiled bank names from memory, for compileSong.
BankFileReader decompiledFileReader(const std::vector<DecompiledFile>& files);

// Decompiles in memory: the score file's bytes, the bank's text and the
// files the bank names.
bool decompileSongToMemory(const std::vector<uint8_t>& image, std::vector<uint8_t>& midi, std::string& bank,
                           std::vector<DecompiledFile>& files, std::string& error);
// The same for an image whose bank names no files; fails for others.
bool decompileSongToMemory(const std::vector<uint8_t>& image, std::vector<uint8_t>& midi, std::string& bank,
                           std::string& error);

// Writes DIR/score.mid, DIR/bank.toml and the files the bank names (creating
// DIR), only when the whole decompilation succeeds.
bool decompileSong(const std::vector<uint8_t>& image, const std::string& dir, std::string& error);

// Reads the image from a file first.
bool decompileSongFile(const std::string& imagePath, const std::string& dir, std::string& error);
