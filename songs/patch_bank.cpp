/*
 * Turns the TOML text of a patch bank into a PatchBank and back, and converts between the bank's
 * patches and the binary patch map. Parsing refuses unsuitable text first, hands each top-level
 * section to its reader, then resolves the patches that extend others and sorts those with a
 * program. The map builder depends on that order, because a record's index in the map is its
 * program number. Splitting a map goes the other way and checks each offset and length before
 * reading through it. Failures come back as false with a message, and parsing and map building
 * append theirs to the caller's list.
 */
#include "songs/patch_bank.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <toml++/toml.h>

#include "engine/bytes.h"
#include "engine/params.h"
#include "files/toml_bounds.h"
#include "player/song_image.h"
#include "songs/bank_controllers.h"
#include "songs/bank_drums.h"
#include "songs/bank_globals.h"
#include "songs/bank_layout.h"
#include "songs/bank_macros.h"
#include "songs/bank_params.h"
#include "songs/bank_patches.h"
#include "songs/bank_reader.h"
#include "songs/bank_song.h"
#include "songs/bank_speech.h"
#include "songs/song_builder.h"
#include "songs/song_parse.h"

namespace {

// Defaults: each parameter's is the last column of the engine's parameter
// list; a plain patch's polyphony is here.
constexpr uint8_t kDefaultPolyphony = 8;

// The tool's other kinds of file, given where a bank belongs, are named as
// what they are rather than read as broken TOML; text past the bounds is not
// given to the TOML library.
bool parseToml(const std::string& text, const std::string& name, toml::table& root, std::vector<std::string>& errors) {
    // Text shorter than four bytes just compares unequal here, so an empty text goes on to the
    // next checks.
    if (text.compare(0, 4, "MThd") == 0) {
        errors.push_back(name + ": a Standard MIDI File, not a patch bank (TOML)");
        return false;
    }
    if (songValidate(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())).ok) {
        errors.push_back(name + ": a song image, not a patch bank (TOML); pianola-tool decompile " + name +
                         " -o FOLDER writes the bank it carries");
        return false;
    }
    // Receives the message when the bounds check refuses the text; it is pushed as it stands,
    // without another name in front.
    std::string bounded;
    if (!tomlCheckBounds(text, name, bounded)) {
        errors.push_back(bounded);
        return false;
    }
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        // The line comes from the parser's own position, which gives syntax errors the same
        // NAME:LINE: form as the errors of the section readers.
        errors.push_back(name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
        return false;
    }
    return true;
}

// Each section to its reader.
void readSection(BankReader& reader, const std::string& k, const toml::node& node, PatchBank& bank,
                 BankPatchesRead& patches) {
    if (k == "song") {
        bankReadSong(reader, node, bank);
    } else if (k == "globals") {
        bankReadGlobals(reader, node, bank);
    } else if (k == "speech") {
        bankReadSpeech(reader, node, bank);
    } else if (k == "layout") {
        bankReadLayout(reader, node, bank);
    } else if (k == "patch") {
        // A single [patch] table is no array, so as_array gives null and the error names the form
        // to use.
        const toml::array* a = node.as_array();
        if (!a) return reader.error(node, "patches are written as [[patch]] tables");
        // Patches are collected apart from the bank, since one may extend another and that is
        // resolved only after all sections are read.
        for (const toml::node& p : *a) bankReadPatch(reader, p, patches);
    } else if (k == "controllers") {
        bankReadControllers(reader, node, bank);
    } else if (k == "drums") {
        bankReadDrums(reader, node, bank);
    } else if (k == "macro") {
        bankReadMacros(reader, node, bank);
    } else {
        reader.error(node, "unknown section '" + k + "'");
    }
}

}  // namespace

const std::vector<uint8_t>& patchDefaultRecord() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<uint8_t> record = [] {
        // Starting from zeros matters: the modulation entry count is not set below and so stays 0.
        std::vector<uint8_t> r(kPatchRecordHeader, 0);
        std::copy(std::begin(kVoiceParamDefaults), std::end(kVoiceParamDefaults), r.begin());
        std::copy(std::begin(kChannelParamDefaults), std::end(kChannelParamDefaults), r.begin() + kPatchVoiceParams);
        r[kPatchPolyphonyByte] = kDefaultPolyphony;
        return r;
    }();
    return record;
}

const std::vector<uint8_t>& globalDefaultParams() {
    static const std::vector<uint8_t> params(std::begin(kGlobalParamDefaults), std::end(kGlobalParamDefaults));
    return params;
}

std::string patchProgramList(const std::vector<int>& programs) {
    std::string s;
    // Each pass takes one run from i to j. For 0, 1, 5, 6, 7 the first run has two members and
    // gives "0, 1", the second gives "5 to 7", joined as "0, 1, 5 to 7". A repeated number is not
    // one more than the last and starts a run of its own.
    for (size_t i = 0; i < programs.size();) {
        size_t j = i;
        while (j + 1 < programs.size() && programs[j + 1] == programs[j] + 1) ++j;
        s += (s.empty() ? "" : ", ") + std::to_string(programs[i]);
        if (j > i) s += (j == i + 1 ? ", " : " to ") + std::to_string(programs[j]);
        i = j + 1;
    }
    return s;
}

// at() throws for an index out of range, a negative one included, as the cast makes it a huge
// unsigned number.
const std::string& patchVoiceParamName(int index) { return bankVoiceParams().at(static_cast<size_t>(index)).name; }
const std::string& patchChannelParamName(int index) { return bankChannelParams().at(static_cast<size_t>(index)).name; }

bool patchBankParse(const std::string& text, const std::string& name, const std::vector<BankPatch>& bases,
                    PatchBank& bank, std::vector<std::string>& errors) {
    bank = PatchBank{};
    // The caller's list may already hold errors; only those added from here on make this parse
    // fail.
    const size_t before = errors.size();
    toml::table root;
    if (!parseToml(text, name, root, errors)) return false;
    BankReader reader{name, errors};
    BankPatchesRead patches;
    // A toml::table iterates in key order, not file order, so a section's reader cannot count on
    // an earlier section of the file having been read.
    for (const auto& [key, node] : root) readSection(reader, std::string(key.str()), node, bank, patches);
    // Without the section its reader never runs, and the defaults have to be filled in here.
    if (!root.get("globals")) bank.globalParams = globalDefaultParams();
    // Needs the complete list of patches, so it is skipped after any error, and it must come
    // before the loop below moves the patches out.
    if (errors.size() == before) bankExtendPatches(reader, patches, bases);
    for (auto& r : patches.read) (r.hasProgram ? bank.patches : bank.bases).push_back(std::move(r.patch));
    std::sort(bank.patches.begin(), bank.patches.end(),
              [](const BankPatch& a, const BankPatch& b) { return a.program < b.program; });
    // On false the bank still holds whatever was read, so the result has to be checked before it
    // is used.
    return errors.size() == before;
}

std::string patchBankWrite(const PatchBank& bank, const std::vector<BankPatch>& bases, BankStyle style) {
    std::ostringstream out;
    out << "# Patch bank: the song's global settings, speech texts and one patch per program.\n"
           "# Every value is a byte from 0 to 127; modes are written by name or by number.\n";
    if (style == BankStyle::Compact)
        out << "# What a patch or [globals] leaves out has its default value; a patch that\n"
               "# extends another starts from that one's values.\n";
    bankWriteSong(out, bank);
    bankWriteGlobals(out, bank, style);
    bankWriteSpeech(out, bank);
    bankWriteControllers(out, bank.scoreMap);
    bankWriteDrums(out, bank.scoreMap);
    bankWriteMacros(out, bank);
    bankWritePatches(out, bank, bases, style);
    bankWriteLayout(out, bank);
    return out.str();
}

bool bankSpeechBlockFits(const std::vector<uint8_t>& block, std::string& why) {
    // A block this long passes without a look at its contents, because the player ignores it.
    if (block.size() >= kSpeechTextsLimit) return true;
    std::vector<std::string> texts;
    std::vector<uint32_t> offsets;
    // The texts and offsets are thrown away; only whether the split succeeds counts, and its
    // reason is then extended with the size limit.
    if (speechTextsSplit(block, texts, offsets, why)) return true;
    why = "the player reads a block of fewer than " + std::to_string(kSpeechTextsLimit) + " bytes: " + why;
    return false;
}

bool patchBankMap(const PatchBank& bank, const std::string& name, std::vector<uint8_t>& map,
                  std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<int> missing;
    for (const BankPatch& p : bank.patches) {
        // Fills the gap up to this program so that index and program number agree. With programs 0
        // and 3, one record exists when 3 comes up, so 1 and 2 are noted as missing and 3 lands at
        // index 3. This needs increasing programs without duplicates: a second patch for one
        // program would shift all later records.
        while (static_cast<int>(records.size()) < p.program) {
            missing.push_back(static_cast<int>(records.size()));
            records.emplace_back(kPatchRecordHeader, 0);
        }
        records.push_back(p.record);
    }
    if (missing.size() == 1) {
        warnings.push_back(name + ": program " + std::to_string(missing[0]) +
                           " has no patch; an empty patch fills its place");
    } else if (!missing.empty()) {
        warnings.push_back(name + ": programs " + patchProgramList(missing) +
                           " have no patch; empty patches fill their places");
    }
    const BlockLayout& layout = bank.patchMapLayout;
    const std::string where = name + ":" + std::to_string(layout.line) + ": [layout.patch-map]: ";
    // Offsets past the records are those of records past program 127, no
    // program selects them: the fill holds their bytes.
    const size_t entries = layout.offsets ? layout.offsets->size() : records.size();
    // With 10 records and 12 offsets, the last two would become programs 10 and 11, which the bank
    // does not define. Only when all 128 programs have records are further offsets out of a
    // program change's reach.
    if (entries > records.size() && records.size() != kPrograms) {
        errors.push_back(where + std::to_string(entries) + " offsets for " + std::to_string(records.size()) +
                         " records; offsets past the records follow those of all " + std::to_string(kPrograms) +
                         " programs, or they would be played");
        return false;
    }
    // The extra entries become empty records, so 130 offsets over 128 records add two; max keeps a
    // layout with fewer offsets from cutting records off.
    records.resize(std::max(records.size(), entries));
    std::string error;
    if (!blockLayOut({}, records, layout, "the record of program", map, error)) {
        errors.push_back(where + error + "; remove the layout to let the compiler place the records");
        return false;
    }
    // Checked after the layout, as only then is the final size known, gaps and fill included.
    if (map.size() > kPatchMapLimit) {
        errors.push_back(where + "the patch map takes " + std::to_string(map.size()) + " bytes, at most " +
                         std::to_string(kPatchMapLimit));
        return false;
    }
    return true;
}

bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records, std::string& error) {
    std::vector<uint32_t> offsets;
    return patchMapSplit(map, records, offsets, error);
}

bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records,
                   std::vector<uint32_t>& offsets, std::string& error) {
    records.clear();
    offsets.clear();
    // An empty block is valid and means no patches.
    if (map.empty()) return true;
    if (map.size() < 4) {
        error = "PatchMap of " + std::to_string(map.size()) + " bytes has no offset table";
        return false;
    }
    const uint32_t first = readLe32(map.data());
    // The first offset is also the table's length: 8 means two 4-byte entries. Refusing one beyond
    // the block keeps every table read in the loop inside it.
    if (first % 4 != 0 || first == 0 || first > map.size()) {
        error = "PatchMap offset table: first offset " + std::to_string(first) + " is not 4 times a patch count";
        return false;
    }
    const size_t count = first / 4;
    for (size_t p = 0; p < count; ++p) {
        const uint32_t offset = readLe32(map.data() + 4 * p);
        // The offset is compared first because the subtraction is unsigned and would wrap for an
        // offset past the end.
        if (offset > map.size() || map.size() - offset < kPatchRecordHeader) {
            error = "PatchMap: the record of program " + std::to_string(p) + " at offset " + std::to_string(offset) +
                    " runs past the end of the block";
            return false;
        }
        // The count byte lies in the header, which the check above found complete. Each modulation
        // entry takes 3 bytes, so a count of 2 adds 6 to the header's length.
        const size_t length = kPatchRecordHeader + 3u * map[offset + kPatchModCountByte];
        if (map.size() - offset < length) {
            error =
                "PatchMap: the modulation entries of program " + std::to_string(p) + " run past the end of the block";
            return false;
        }
        // Each record is copied out, so programs that share an offset get equal records of their
        // own. After a later failure the records before it remain in the output.
        records.emplace_back(map.begin() + offset, map.begin() + offset + length);
        offsets.push_back(offset);
    }
    return true;
}
