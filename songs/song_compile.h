#pragma once
// The song compiler: a Standard MIDI File (the score) and a patch bank (the
// sounds) in, a song image out.
//
// Score mapping:
// - the file's ticks per quarter note become timeDivision;
// - tempo and time-signature meta events become global events. Each global
//   event carries both, so an event takes the current tempo and signature;
//   a tempo and a signature at the same tick fill one event together (the
//   second joins the first when its kind is not set in it yet), so a file
//   that writes "tempo, signature" per change gives one event per change.
//   The signature's denominator is stored as the note value (2^dd), its
//   32nds-per-quarter byte as the third byte; the clocks-per-click byte is
//   not kept. Before the first tempo the tempo is 500000 us per quarter, and
//   before the first signature 4/4 with 8 32nds per quarter. The bank's
//   [[song.change]] entries then set what a file cannot hold (a tempo past
//   the player's limit, which the compiler refuses in a score, or a
//   denominator that is no power of two), and its [song] division replaces
//   the file's ticks per quarter note;
// - the player's limits bind the song: a tempo of at most 9739154, delta
//   times of at most 2^24 - 1 ticks, events up to tick 2^32 - 1, spans
//   below 2^32 - 1 sample frames and blocks of at most 4096 bytes at one
//   tick. The bank may lift the last three ([song] tick-wrap, long-spans,
//   split-blocks) for a song that passes them knowingly;
// - per MIDI channel: note on and note off (velocity 0 ends a note) into the
//   note list, program changes, pitch bends (LSB, MSB) and controllers 1 to
//   7 into their lists, each list in file order (tracks merged by tick, the
//   earlier track first at equal ticks);
// - the sustain pedal (controller 64) delays note ends: while it is down
//   (value 64 or more) a note end waits until the pedal is released, or
//   until the same note is struck again, where the end is placed just
//   before the new start; ends still held when the file ends come at the
//   last tick of the file;
// - controllers 120 (all sound off), 121 (reset all controllers: modulation
//   0, expression 127, pedal up, bend centred) and 123 (all notes off) end
//   the notes and set the controllers they mean;
// - under a bank's score map (score_map.h): channel 16 moves without speech
//   texts, levels and pitch bend as the map says, events on the MIDI clock,
//   a note that ends at its own tick lasts 5 ms, and a program change sends
//   again the controllers 1 to 6 that the engine sets to 0 there;
// - everything else is dropped with one warning per kind a file, after the
//   warnings of what changes the sound.
//
// The bank's [layout] places the PatchMap and SpeechTexts blocks and adds
// bytes behind the image, so that every image a reader accepts has a score
// and a bank (see song_decompile.h).
#include <cstdint>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "player/player.h"
#include "songs/patch_bank.h"
#include "speech/speech.h"

// Reads a file the bank names (a plain name, beside the bank) into `bytes`;
// false with a message naming the file.
using BankFileReader = std::function<bool(const std::string& name, std::vector<uint8_t>& bytes, std::string& error)>;

// The name of the patch each channel's first program change chooses, empty
// for a channel without one: what a listener knows the channel by.
using ChannelPatchNames = std::array<std::string, 16>;

// For each program of the song's patch map, the index in the bank's patches
// of the patch whose record it holds; -1 for an empty record or a drum patch
// of the starter bank. Empty when the bank lays the map out itself.
using ProgramOrigins = std::vector<int>;

// Compiles files in memory. `midiName` and `bankName` locate the messages:
// "MIDI: track T, tick K: what" and "BANK:LINE: what". Files the bank names
// are read with `readFile` (none without it). Returns true and the image
// when nothing is wrong; otherwise false, every problem in `errors`.
bool compileSong(const std::vector<uint8_t>& midi, const std::string& midiName, const std::string& bankText,
                 const std::string& bankName, std::vector<uint8_t>& image, std::vector<std::string>& errors,
                 std::vector<std::string>& warnings, const BankFileReader& readFile = {},
                 ChannelPatchNames* names = nullptr);

// The same with a bank that is already read (patch_bank.h): the starter
// bank, for one. `bankName` locates its messages.
bool compileSongWithBank(const std::vector<uint8_t>& midi, const std::string& midiName, PatchBank bank,
                         const std::string& bankName, std::vector<uint8_t>& image, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings, ChannelPatchNames* names = nullptr,
                         ProgramOrigins* origins = nullptr);

// Reads the two files and compiles them; files the bank names are read from
// the bank's folder.
bool compileSongFiles(const std::string& midiPath, const std::string& bankPath, std::vector<uint8_t>& image,
                      std::vector<std::string>& errors, std::vector<std::string>& warnings,
                      ChannelPatchNames* names = nullptr);

// When `score` is a bank and `bank` a standard MIDI file (by their first
// bytes), the one line that says to swap them; empty otherwise.
std::string compileInputsSwapped(const std::string& score, const std::string& bank);

// True if the player takes the compiled `image`; otherwise one error naming
// the score `name`, the byte and the fault.
bool songCheckCompiled(const std::vector<uint8_t>& image, const std::string& name, std::vector<std::string>& errors);

// Compiles and writes the image to `outPath` only when nothing is wrong.
bool compileSongToFile(const std::string& midiPath, const std::string& bankPath, const std::string& outPath,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings);

// Limits of the player that a compiled song must keep.
constexpr uint32_t kMaxTempo = 9739154;                         // 441 * tempo < 2^32 at 44100 Hz
constexpr size_t kMaxSpeechTexts = kSpeechTexts;                // texts the speech synthesizer can select
constexpr size_t kMaxSpeechTextsBlock = kSpeechTextsLimit - 1;  // larger blocks are ignored by the player
