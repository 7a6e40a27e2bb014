#pragma once
// Small builders shared by the song compiler tests.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "songs/midi_file.h"
#include "songs/patch_bank.h"

inline MidiEvent midiChannelEvent(uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
    MidiEvent e;
    e.tick = tick;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    return e;
}

inline MidiEvent midiMetaEvent(uint64_t tick, uint8_t type, std::vector<uint8_t> payload) {
    MidiEvent e;
    e.tick = tick;
    e.status = 0xFF;
    e.data1 = type;
    e.payload = std::move(payload);
    return e;
}

inline MidiEvent midiTempo(uint64_t tick, uint32_t tempo) {
    return midiMetaEvent(tick, kMetaTempo, {uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
}

// A bank with the given programs, each patch all zero bytes except a
// recognisable polyphony, and the GlobalParams bytes with one unused byte.
inline PatchBank testBank(const std::vector<int>& programs) {
    PatchBank bank;
    bank.globalParams.assign(GlobalParamCount + 1, 0);
    for (int p : programs) {
        BankPatch patch;
        patch.program = p;
        patch.name = "patch " + std::to_string(p);
        patch.record.assign(kPatchRecordHeader, 0);
        patch.record[kPatchPolyphonyByte] = static_cast<uint8_t>(p + 1);
        bank.patches.push_back(patch);
    }
    return bank;
}

// The 1-based line of the first occurrence of `needle` in `text`.
inline int lineOf(const std::string& text, const std::string& needle) {
    const size_t at = text.find(needle);
    if (at == std::string::npos) return -1;
    int line = 1;
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return line;
}

// Replaces the first occurrence of `from` in `text`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A folder of this test process's own, so that test runs side by side (a
// normal and a sanitizer build) never share files.
inline std::filesystem::path testTempDir(const std::string& name) {
    return std::filesystem::temp_directory_path() / "pianola-tests" / (std::to_string(::getpid()) + "-" + name);
}
