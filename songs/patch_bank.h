#pragma once
// Patch banks: the TOML form of a song's sound settings.
//
// A bank holds what a song image carries besides its score: the GlobalParams
// bytes (reverb, global delay, master cuts, master compressor), the speech
// texts, and one named patch per program with its voice and channel
// parameters by name, the polyphony and the modulation entries. It may also
// say what is done to the score first (score_map.h): controllers mapped
// onto the engine's, a drum channel split onto free channels, only the
// programs the score plays kept.
//
//   [song]
//   programs = "played"             # optional: only the programs the score
//                                   # plays go into the song, numbered from 0
//                                   # in program order, then the drum patches;
//                                   # program changes are renumbered
//   length = 59063                  # optional: songLength when it is not
//                                   # the tick of the song's last event
//   division = 40000                # optional: timeDivision in place of the
//                                   # score's ticks per quarter note (for
//                                   # divisions above 32767, which a file
//                                   # cannot hold)
//   long-spans = [1920]             # optional: ticks of events that come
//                                   # 2^32 - 1 or more sample frames after
//                                   # the previous event time at 44100 Hz;
//                                   # the compiler refuses other such spans
//   split-blocks = [0]              # optional: ticks whose events take more
//                                   # than the player's 4096-byte MIDI block
//                                   # (it sends them in several); the
//                                   # compiler refuses other such ticks
//   clock = "midi"                  # optional: events placed within 1 ms of
//                                   # where the score's clock puts them
//                                   # (default "ticks": the player's rounding)
//   tick-wrap = true                # optional: events may lie past tick
//                                   # 4294967295, where the player's count
//                                   # of ticks starts again from 0
//   [[song.change]]                 # optional: what the score cannot hold of
//   event = 2                       # the tempo/time-signature change with
//   tick = 1920                     # this number (from 0), checked to lie at
//   tempo = 4000000000              # this tick of the score: a tempo past
//   denominator = 3                 # the player's limit at 44100 Hz (counted
//                                   # modulo 2^32), a denominator that is no
//                                   # power of two
//   [globals]                       # optional, and so is every value in it
//   reverb-decay = 42               # the bytes that are read, by name
//   ...
//   unused = [0]                    # bytes kept behind them (0 to 255)
//   [speech]
//   texts = ["!DHAX_ ...",          # at most 64, stored as written; a text
//            { bytes = "e9" }]      # that is not UTF-8 as its bytes in hex
//   unused-texts = ["..."]          # texts 65 to 256, which are never spoken
//   [controllers]                   # optional: score controller = engine
//   7 = 7                           # controller (1 to 7), or a table with
//   10 = { to = 6, start = 64 }     # the value every playing channel starts
//                                   # from; score controllers 1 to 7 left out
//                                   # are dropped (64, the sustain pedal, is
//                                   # the compiler's own)
//   levels = 7                      # optional: velocity, volume (7) and
//                                   # expression (11) squared, volume x
//                                   # expression on this engine controller
//                                   # (for patches whose level is
//                                   # proportional to both, gm_controllers.h)
//   pitch-bend = { up = 4, down = 5, steps = 32 }  # optional: pitch bend
//                                   # (under RPN 0's range) as two engine
//                                   # controllers, 0 at no bend, `steps` a
//                                   # semitone
//   [drums]                         # optional: the drum channel's notes onto
//   channel = 10                    # free channels (10 when left out)
//   other = "percussion"            # the patch of notes no group names (left
//                                   # out: such notes are dropped)
//   [[drums.group]]                 # one channel per group, in this order
//   patch = "kick"                  # a patch of the bank (or of the starter
//   notes = [35, 36]                # bank) by name
//   [[macro]]                       # optional, at most 8: a control a host
//   name = "brightness"             # moves (the plugin's macro ports),
//   channel = 3                     # sent as this controller (0 to 119) of
//   controller = 74                 # this channel (1 to 16); the compiler
//                                   # does not read it
//   [[patch]]
//   program = 0                     # left out: a patch that is not in the
//                                   # song itself, for `extends` and the drum
//                                   # map (which then gives it the program
//                                   # after the highest)
//   name = "piano"
//   extends = "organ"               # optional: start from the patch of this
//                                   # name in the bank or, when the bank has
//                                   # none, in the GM starter bank, instead
//                                   # of the defaults; its modulation entries
//                                   # come along unless the patch lists its
//                                   # own (mod = [] for none)
//   polyphony = 8                   # optional, 8 by default
//   [patch.voice]                   # the voice parameters that differ
//   osc1-mode = "pulse"             # modes by name or by number
//   ...
//   [patch.channel]                 # the channel parameters that differ
//   ...
//   [[patch.mod]]                   # modulation entries, in record order
//   source = "velocity"
//   amount = 96                     # factor (amount - 64) / 64
//   destination = "voice.env1-amplify"
//
//   [layout]                        # optional: an image laid out otherwise
//   trailing = "00ff"               # bytes behind the SpeechTexts block
//   speech-block = "..."            # the SpeechTexts block as it stands, in
//                                   # place of [speech]: a block of 8192
//                                   # bytes or more, which the player
//                                   # ignores, or one whose texts are kept
//                                   # as bytes
//                                   # Either, when long, in a file beside
//                                   # the bank: { file = "trailing.bin" }
//   [layout.patch-map]              # the PatchMap when not its offset table
//   size = 1048576                  # and then its records in program order:
//   offsets = [8, 8]                # its size, each record's offset,
//   [[layout.patch-map.fill]]       # and the bytes no record covers
//   at = 98                         # (offsets past the 128 programs' are
//   bytes = "0102"                  # records no program selects: the fill
//                                   # holds their bytes); hex, long runs as
//                                   # an array of strings
//   [layout.speech]                 # the same for the SpeechTexts block
//
// Every parameter is a byte from 0 to 127; the polyphony and the bytes of
// the modulation entries, which are no parameters, from 0 to 255 as an
// image may hold them. A patch keeps its bytes exactly:
// a mode value without a name (an oscillator mode of 9, a source of 20, a
// destination of 100) is written and read as a plain number.
//
// Defaults. What a patch or [globals] leaves out takes the value of a plain
// patch or plain globals: the last column of the parameter list
// (engine/params.h), with 8 voices; the README's bank reference lists them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/patch.h"
#include "songs/block_layout.h"
#include "songs/score_map.h"

constexpr int kPatchVoiceParams = kVoiceParams;
constexpr int kPatchChannelParams = kChannelParams;
constexpr int kPatchRecordHeader = kPatchHeaderBytes;  // parameters, polyphony, entry count
constexpr int kGlobalParamsRead = GlobalParamCount;    // GlobalParams bytes the engine reads
constexpr size_t kPrograms = 128;                      // program numbers 0 to 127

struct BankPatch {
    int program = 0;
    std::string name;
    std::vector<uint8_t> record;  // the PatchRecord: kPatchHeaderBytes + 3n bytes
    int line = 0;                 // line of its [[patch]] header, 0 if not from a file
    int origin = -1;              // while a song compiles: its index in the bank's patches
};

// What a score cannot hold of one tempo/time-signature change.
struct BankChange {
    uint32_t event = 0;                  // the change's number in the song, from 0
    uint64_t tick = 0;                   // where it lies in the score, checked against it
    std::optional<uint32_t> tempo;       // microseconds per quarter note
    std::optional<uint8_t> denominator;  // the note value itself
    int line = 0;
};

// A file of bytes beside the bank, by its plain name.
struct BankFile {
    std::string name;
    int line = 0;
};

// A control for a host to move: one controller of one channel, by name.
constexpr size_t kBankMacros = 8;
struct BankMacro {
    std::string name;
    uint8_t channel = 0;     // 0 to 15
    uint8_t controller = 0;  // a score controller, 0 to 119
    int line = 0;
};

struct PatchBank {
    std::optional<uint32_t> songLength;
    std::optional<uint32_t> timeDivision;
    std::vector<uint32_t> longSpans;    // ticks, in increasing order
    std::vector<uint32_t> splitBlocks;  // ticks, in increasing order
    bool tickWrap = false;
    std::vector<BankChange> changes;
    int songLine = 0;
    std::vector<uint8_t> globalParams;  // the named bytes, then the unused ones
    std::vector<std::string> texts;
    std::vector<std::string> unusedTexts;  // entries 64 to 255 of the text table
    int textsLine = 0;
    std::vector<BankPatch> patches;  // in program order, each program once
    BlockLayout patchMapLayout;
    BlockLayout speechLayout;
    std::optional<std::vector<uint8_t>> speechBlock;  // the block as it stands
    std::vector<uint8_t> trailing;
    // Kept in files beside the bank: the compiler reads them into
    // speechBlock (set, empty) and trailing.
    std::optional<BankFile> speechBlockFile, trailingFile;
    int layoutLine = 0;
    std::vector<BankPatch> bases;  // patches without a program, in file order
    ScoreMap scoreMap;
    std::vector<BankMacro> macros;  // at most kBankMacros, in file order
};

// Parses bank text. A patch that extends a name the bank does not have
// extends the first of `bases` with that name (the caller's base bank:
// bank.h reads over the GM starter bank). Errors are "NAME:LINE: what"; all
// problems found are reported, and the result is true only when there are
// none.
bool patchBankParse(const std::string& text, const std::string& name, const std::vector<BankPatch>& bases,
                    PatchBank& bank, std::vector<std::string>& errors);

// Writes the bank as TOML that patchBankParse reads back, over the same
// `bases`, to the same bank. Compact: each patch from the defaults or, where
// that is shorter, extending an earlier patch of the bank or one of `bases`,
// naming only what differs; [globals] only where it differs. Spelled out:
// every parameter of every patch and every global byte.
enum class BankStyle { Compact, SpelledOut };
std::string patchBankWrite(const PatchBank& bank, const std::vector<BankPatch>& bases,
                           BankStyle style = BankStyle::Compact);

// The PatchMap block of the bank: records for programs 0 to the highest
// program, directly behind the offset table, or as patchMapLayout places
// them (with the table entries of records past program 127, if it gives
// more offsets). Programs missing in between get the smallest record
// (kPatchHeaderBytes zero bytes) and one warning names them all. False with
// an error when the layout cannot hold the records.
bool patchBankMap(const PatchBank& bank, const std::string& name, std::vector<uint8_t>& map,
                  std::vector<std::string>& errors, std::vector<std::string>& warnings);

// Splits a PatchMap block into its records, checking every offset and
// length against the block. The number of patches is the first offset / 4.
bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records, std::string& error);
// The same with each record's offset in the block.
bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records,
                   std::vector<uint32_t>& offsets, std::string& error);

// Whether `block` may stand as the SpeechTexts block in place of the bank's
// texts: 8192 bytes or more (ignored by the player), or a block whose count
// and text offsets the player can read. `why` tells what does not fit.
bool bankSpeechBlockFits(const std::vector<uint8_t>& block, std::string& why);

// The record of a plain patch (the defaults, polyphony 8, no modulation
// entries) and the default GlobalParams bytes, one per global parameter.
const std::vector<uint8_t>& patchDefaultRecord();
const std::vector<uint8_t>& globalDefaultParams();

// Program numbers in increasing order, runs joined: "1, 3 to 6, 9".
std::string patchProgramList(const std::vector<int>& programs);

// Parameter names, for messages and tests.
const std::string& patchVoiceParamName(int index);
const std::string& patchChannelParamName(int index);
