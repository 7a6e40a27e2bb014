// The patch editor's module: the parameter list with its names, value names
// and meanings as the song library reads and writes them, and the bank
// being edited, opened from the starter bank, a bank's text or a song
// image, changed a patch record or the globals at a time, written back as
// the compact bank text and compiled with a score for the live audition.
// It links the song compiler's entry points too (song_compile_web.cpp).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "songs/bank.h"
#include "songs/bank_params.h"
#include "songs/channel_fold.h"
#include "songs/gm_bank.h"
#include "songs/song_compile.h"
#include "songs/song_decompile.h"
#include "web/web_export.h"

namespace {

PatchBank gBank;
std::string gText;  // the last text handed out (list, bank, messages)
std::vector<uint8_t> gBuffer;
std::vector<uint8_t> gImage;
std::vector<uint8_t> gScore;  // the last decompiled song's
ProgramOrigins gOrigins;      // the last compiled image's program of each patch
std::string gName = "bank";   // the file's, for messages

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <typename T>
std::string jsonNumbers(const std::vector<T>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

// One block's parameters: name, default, value names, "RANGE: meaning".
void paramsJson(std::string& out, const char* block, const BankParams& params, const uint8_t* defaults,
                const char* const* values) {
    out += jsonString(block) + ":[";
    for (size_t i = 0; i < params.size(); ++i) {
        out += i ? "," : "";
        out += "{\"name\":" + jsonString(params[i].name) + ",\"default\":" + std::to_string(defaults[i]) +
               ",\"values\":" + jsonString(values[i]) + ",\"names\":[";
        for (size_t k = 0; k < params[i].values.size(); ++k) out += (k ? "," : "") + jsonString(params[i].values[k]);
        out += "]}";
    }
    out += "]";
}

const std::string& setText(std::string text) {
    gText = std::move(text);
    return gText;
}

}  // namespace

// The parameter list as JSON: {"voice": [...], "channel": [...], "globals":
// [...], "sources": [...], "destinations": [...]}, each parameter with its
// bank name, default, values text and value names, in byte order.
WEB_EXPORT const char* webParamList() {
    std::string out = "{";
    paramsJson(out, "voice", bankVoiceParams(), kVoiceParamDefaults, kVoiceParamValues);
    out += ",";
    paramsJson(out, "channel", bankChannelParams(), kChannelParamDefaults, kChannelParamValues);
    out += ",";
    paramsJson(out, "globals", bankGlobalParams(), kGlobalParamDefaults, kGlobalParamValues);
    std::string sources, destinations;
    for (const char* n : ParamValueNames(kModSourceNames)) sources += (sources.empty() ? "" : ",") + jsonString(n);
    for (const char* n : bankDestinationNames()) destinations += (destinations.empty() ? "" : ",") + jsonString(n);
    out += ",\"sources\":[" + sources + "],\"destinations\":[" + destinations + "]}";
    return setText(out).c_str();
}

// Storage of `size` bytes for a bank's text, a song image, a record or the
// globals, written by the caller before the call that reads it.
WEB_EXPORT uint8_t* webEditBuffer(uint32_t size) {
    gBuffer.assign(size, 0);
    return gBuffer.data();
}

// Storage for the name of the file opened next, of `size` bytes.
WEB_EXPORT char* webEditNameBuffer(uint32_t size) {
    gName.assign(size, '\0');
    return gName.data();
}

// Opens the starter bank for editing.
WEB_EXPORT void webEditStarter() { gBank = gmStarterBank(); }

// Opens the bank whose text is in the buffer; `name` locates the messages.
// Returns 1, or 0 with webEditText() holding the errors, one a line.
WEB_EXPORT int32_t webEditParse() {
    PatchBank bank;
    std::vector<std::string> errors;
    if (!bankParse(std::string(gBuffer.begin(), gBuffer.end()), gName, bank, errors)) {
        std::string m;
        for (const std::string& e : errors) m += e + "\n";
        setText(m);
        return 0;
    }
    gBank = std::move(bank);
    return 1;
}

namespace {

// Decompiles the image in the buffer: its score into gScore, its bank's
// text into the buffer.
bool decompileBuffer() {
    std::string text, error;
    if (!decompileSongToMemory(gBuffer, gScore, text, error)) {
        setText(gName + ": " + error);
        return false;
    }
    gBuffer.assign(text.begin(), text.end());
    return true;
}

}  // namespace

// Opens the bank of the song image in the buffer, through the decompiler;
// its score is kept (webEditScoreData). Returns 1, or 0 with webEditText()
// telling why.
WEB_EXPORT int32_t webEditDecompile() { return decompileBuffer() ? webEditParse() : 0; }

// Only the score of the song image in the buffer, the bank left as it is.
WEB_EXPORT int32_t webEditScore() { return decompileBuffer() ? 1 : 0; }

WEB_EXPORT const uint8_t* webEditScoreData() { return gScore.data(); }
WEB_EXPORT uint32_t webEditScoreSize() { return static_cast<uint32_t>(gScore.size()); }

WEB_EXPORT const char* webEditText() { return gText.c_str(); }

// The bank's editable part as JSON: {"globals": [bytes], "patches":
// [{"program", "name", "record": [bytes]}]}, patches in program order, and
// "levels": whether velocities are folded (the bank's levels map).
WEB_EXPORT const char* webEditJson() {
    std::string out = "{\"globals\":" + jsonNumbers(gBank.globalParams) + ",\"patches\":[";
    for (size_t i = 0; i < gBank.patches.size(); ++i) {
        const BankPatch& p = gBank.patches[i];
        out += (i ? "," : "") + std::string("{\"program\":") + std::to_string(p.program) +
               ",\"name\":" + jsonString(p.name) + ",\"record\":" + jsonNumbers(p.record) + "}";
    }
    out += "],\"levels\":" + std::to_string(foldMapOf(gBank.scoreMap).levels) + "}";
    return setText(out).c_str();
}

// Replaces the record of the bank's patch `index` (in program order) with
// the buffer's bytes. Returns 0 for an index or record the bank cannot hold.
WEB_EXPORT int32_t webEditSetRecord(uint32_t index) {
    if (index >= gBank.patches.size() || gBuffer.size() < static_cast<size_t>(kPatchRecordHeader)) return 0;
    const size_t entries = gBuffer[kPatchModCountByte];
    if (gBuffer.size() != kPatchRecordHeader + 3 * entries) return 0;
    gBank.patches[index].record = gBuffer;
    return 1;
}

// Replaces the globals' bytes the engine reads with the buffer's; the
// unused ones behind them stay.
WEB_EXPORT int32_t webEditSetGlobals() {
    if (gBuffer.size() != static_cast<size_t>(kGlobalParamsRead)) return 0;
    if (gBank.globalParams.size() < gBuffer.size()) gBank.globalParams.resize(gBuffer.size());
    std::copy(gBuffer.begin(), gBuffer.end(), gBank.globalParams.begin());
    return 1;
}

// The bank as the decompiler writes it: defaults and `extends`.
WEB_EXPORT const char* webEditWrite() { return setText(bankWrite(gBank)).c_str(); }

// Compiles the MIDI file in the buffer with the bank as it stands. Returns
// 1 with the image (webEditImage, webEditImageSize), or 0 with the errors
// in webEditText().
WEB_EXPORT int32_t webEditCompile() {
    std::vector<std::string> errors, warnings;
    gImage.clear();
    if (!compileSongWithBank(gBuffer, "score", gBank, "bank", gImage, errors, warnings, nullptr, &gOrigins)) {
        std::string m;
        for (const std::string& e : errors) m += e + "\n";
        setText(m);
        gImage.clear();
        gOrigins.clear();
        return 0;
    }
    return 1;
}

// For each program of the last compiled image, the index in the bank's
// patches of the patch its record holds (-1 for none), so that an edit can
// be written into the records the playing song holds. None when the bank
// lays its patch map out itself.
WEB_EXPORT const int32_t* webEditOrigins() { return gOrigins.data(); }
WEB_EXPORT uint32_t webEditOriginCount() { return static_cast<uint32_t>(gOrigins.size()); }

WEB_EXPORT const uint8_t* webEditImage() { return gImage.data(); }
WEB_EXPORT uint32_t webEditImageSize() { return static_cast<uint32_t>(gImage.size()); }

// The velocity a played note reaches the engine with under the bank's maps.
WEB_EXPORT int32_t webEditVelocity(int32_t velocity) {
    const uint8_t v = static_cast<uint8_t>(velocity < 0 ? 0 : velocity > 127 ? 127 : velocity);
    return channelFoldVelocity(foldMapOf(gBank.scoreMap), v);
}
