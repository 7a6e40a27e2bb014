// The browser build's song compiler: a dropped MIDI file and its patch bank
// (or the General MIDI starter bank) in, a song image out, through the same
// compiler as `pianola-tool compile`.
#include <cstdint>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "songs/gm_score.h"
#include "songs/song_compile.h"
#include "web/web_export.h"

namespace {

std::vector<uint8_t> gMidi;
std::string gBank;
std::vector<uint8_t> gImage;
std::string gMessages;
std::string gNames[2];  // the MIDI file's and the bank's, for messages

}  // namespace

// Storage for the MIDI file of `size` bytes, written by the caller.
WEB_EXPORT uint8_t* webMidiBuffer(uint32_t size) {
    gMidi.assign(size, 0);
    return gMidi.data();
}

// Storage for the bank's UTF-8 text of `size` bytes, written by the caller.
WEB_EXPORT char* webBankBuffer(uint32_t size) {
    gBank.assign(size, '\0');
    return gBank.data();
}

// Storage for name `which` (0 the MIDI file's, 1 the bank's) of `size`
// bytes, written by the caller.
WEB_EXPORT char* webNameBuffer(int32_t which, uint32_t size) {
    std::string& name = gNames[which == 0 ? 0 : 1];
    name.assign(size, '\0');
    return name.data();
}

// Compiles the MIDI file with the bank in its buffer, or with the starter
// bank when `starterBank` is nonzero; the names locate the messages. Returns
// 1 when the image was made (webImage, webImageSize), 0 otherwise.
// webMessages() holds the errors, then the warnings, one a line.
WEB_EXPORT int32_t webCompile(int32_t starterBank) {
    std::vector<std::string> errors, warnings;
    gImage.clear();
    const bool ok = starterBank ? compileGmSong(gMidi, gNames[0], gImage, errors, warnings)
                                : compileSong(gMidi, gNames[0], gBank, gNames[1], gImage, errors, warnings);
    gMessages.clear();
    for (const auto* list : {&errors, &warnings})
        for (const std::string& m : *list) gMessages += m + "\n";
    if (!ok) gImage.clear();
    return ok ? 1 : 0;
}

// Whether the text in the bank buffer is TOML at all: a file of another
// name may still be a bank. Its errors as a bank come from webCompile.
WEB_EXPORT int32_t webIsToml() {
    try {
        (void)toml::parse(gBank);
        return 1;
    } catch (const toml::parse_error&) {
        return 0;
    }
}

WEB_EXPORT const uint8_t* webImage() { return gImage.data(); }
WEB_EXPORT uint32_t webImageSize() { return static_cast<uint32_t>(gImage.size()); }
WEB_EXPORT const char* webMessages() { return gMessages.c_str(); }
