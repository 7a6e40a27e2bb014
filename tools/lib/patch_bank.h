#pragma once
// Patch banks: the TOML form of a song's sound settings.
//
// A bank holds what a song image carries besides its score: the GlobalParams
// bytes (reverb, global delay, master cuts, master compressor), the speech
// texts, and one named patch per program with every voice and channel
// parameter by name, the polyphony and the modulation entries.
//
//   [song]
//   length = 59063                  # optional: songLength when it is not
//                                   # the tick of the song's last event
//   [globals]
//   reverb-decay = 42               # the 22 bytes that are read, by name
//   ...
//   unused = [0]                    # bytes kept behind them (0 to 255)
//   [speech]
//   texts = ["!DHAX_ ..."]          # at most 64, stored as written
//   [[patch]]
//   program = 0
//   name = "piano"
//   polyphony = 8
//   [patch.voice]                   # all 59 voice parameters
//   osc1-mode = "pulse"             # modes by name or by number
//   ...
//   [patch.channel]                 # all 29 channel parameters
//   ...
//   [[patch.mod]]                   # modulation entries, in record order
//   source = "velocity"
//   amount = 96                     # factor (amount - 64) / 64
//   destination = "voice.env1-amplify"
//
// Every parameter is a byte from 0 to 127. A patch keeps its bytes exactly:
// a mode value without a name (an oscillator mode of 9, a source of 20, a
// destination of 100) is written and read as a plain number.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int kPatchVoiceParams = 59;
constexpr int kPatchChannelParams = 29;
constexpr int kPatchRecordHeader = 90;  // parameters, polyphony, entry count
constexpr int kGlobalParamsRead = 22;   // GlobalParams bytes the engine reads

struct BankPatch {
    int program = 0;
    std::string name;
    std::vector<uint8_t> record;  // the PatchRecord: 90 + 3n bytes
    int line = 0;                 // line of its [[patch]] header, 0 if not from a file
};

struct PatchBank {
    std::optional<uint32_t> songLength;
    std::vector<uint8_t> globalParams;  // 22 named bytes, then the unused ones
    std::vector<std::string> texts;
    int textsLine = 0;
    std::vector<BankPatch> patches;  // in program order, each program once
};

// Parses bank text. Errors are "NAME:LINE: what"; all problems found are
// reported, and the result is true only when there are none.
bool patchBankParse(const std::string& text, const std::string& name, PatchBank& bank,
                    std::vector<std::string>& errors);

// Writes the bank as TOML that patchBankParse reads back to the same bank.
std::string patchBankWrite(const PatchBank& bank);

// The PatchMap block of the bank: records for programs 0 to the highest
// program, directly behind the offset table. A program missing in between
// gets the smallest record (90 zero bytes) and a warning.
std::vector<uint8_t> patchBankMap(const PatchBank& bank, const std::string& name,
                                  std::vector<std::string>& warnings);

// Splits a PatchMap block into its records, checking every offset and
// length against the block. The number of patches is the first offset / 4.
bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records,
                   std::string& error);

// Parameter names, for messages and tests.
const std::string& patchVoiceParamName(int index);
const std::string& patchChannelParamName(int index);
const std::string& globalParamName(int index);
