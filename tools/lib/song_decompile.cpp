#include "tools/lib/song_decompile.h"

#include <algorithm>
#include <filesystem>

#include "tools/lib/input_file.h"
#include "tools/lib/midi_file.h"
#include "tools/lib/output_file.h"
#include "tools/lib/patch_bank.h"
#include "tools/lib/song_compile.h"
#include "tools/lib/song_parse.h"

namespace {

// When one vector is the beginning of the other, the result is the shorter length, the first byte
// that only one of them has.
size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

MidiEvent metaEvent(uint32_t tick, uint8_t type, std::vector<uint8_t> payload) {
    MidiEvent e;
    e.tick = tick;
    e.status = 0xFF;
    e.data1 = type;
    e.payload = std::move(payload);
    return e;
}

MidiEvent trackName(const std::string& name) {
    return metaEvent(0, kMetaTrackName, std::vector<uint8_t>(name.begin(), name.end()));
}

bool fail(std::string& error, const std::string& what) {
    error = "song image: " + what;
    return false;
}

// Track 1: every global event as a tempo then a time signature at its tick.
bool globalTrack(const SongData& song, MidiTrack& track, std::string& error) {
    track.events.push_back(trackName("tempo"));
    for (size_t i = 0; i < song.globals.size(); ++i) {
        const GlobalEvent& g = song.globals[i];
        // A MIDI time signature stores the denominator as a power of two, so 8 becomes 3. Zero and
        // values such as 6 match no power and leave the loop at 8, which is the refusal below.
        int power = 0;
        while (power < 8 && (1u << power) != g.denominator) ++power;
        if (power == 8) {
            return fail(error, "global event " + std::to_string(i) + ": time signature denominator " +
                                   std::to_string(g.denominator) + " is not a power of two from 1 to 128");
        }
        // A tempo meta event has three bytes, high byte first: 500000 is written as 07 A1 20.
        if (g.tempo > 0xFFFFFF) {
            return fail(error, "global event " + std::to_string(i) + ": tempo " + std::to_string(g.tempo) +
                                   " does not fit a tempo meta event");
        }
        track.events.push_back(metaEvent(g.tick, kMetaTempo,
                                         {static_cast<uint8_t>(g.tempo >> 16), static_cast<uint8_t>(g.tempo >> 8),
                                          static_cast<uint8_t>(g.tempo)}));
        // Clocks per metronome click is not kept by a song; 24 is one quarter.
        track.events.push_back(metaEvent(g.tick, kMetaTimeSignature,
                                         {g.numerator, static_cast<uint8_t>(power), 24, g.third}));
    }
    return true;
}

// A channel's lists as one track, ordered by tick and, at one tick, by kind
// in the scheduler's order; a stable sort keeps each list's own order.
bool channelTrack(const ChannelData& c, int ch, MidiTrack& track, std::string& error) {
    struct Item {
        uint32_t tick;
        int kind;  // 0 program, 1..7 controller, 8 bend, 9 note
        MidiEvent event;
    };
    std::vector<Item> items;
    const std::string name = "channel " + std::to_string(ch + 1);
    // The lambda can't return from the function, so it clears this flag instead. Later lists are
    // still scanned after a failure, and the message of the last one that fails is kept.
    bool ok = true;
    auto add = [&](const std::vector<ChannelEvent>& list, int kind, uint8_t status, const char* what, bool two) {
        for (const ChannelEvent& e : list) {
            // MIDI data bytes have seven bits; a larger value would read as a status byte. The
            // second value is checked just for the kinds that use it.
            if (e.a > 127 || (two && e.b > 127)) {
                ok = fail(error, name + " " + what + " at tick " + std::to_string(e.tick) + ": value above 127");
                return;
            }
            MidiEvent m;
            m.tick = e.tick;
            m.status = static_cast<uint8_t>(status | ch);
            m.data1 = e.a;
            m.data2 = e.b;
            // A controller list holds only values, since its place in the array is the controller
            // number. Here the number becomes the first data byte and the value moves to the
            // second.
            if (kind >= 1 && kind <= 7) {
                m.data1 = static_cast<uint8_t>(kind);
                m.data2 = e.a;
            }
            // A note of velocity 0 marks an ending in the song and is written as a real note-off
            // with release velocity 64, the usual neutral value.
            if (kind == 9 && e.b == 0) {
                m.status = static_cast<uint8_t>(0x80 | ch);
                m.data2 = 64;
            }
            items.push_back({e.tick, kind, std::move(m)});
        }
    };
    add(c.programs, 0, 0xC0, "program change", false);
    for (int k = 0; k < 7; ++k) add(c.controllers[k], k + 1, 0xB0, "controller", false);
    add(c.bends, 8, 0xE0, "pitch bend", true);
    add(c.notes, 9, 0x90, "note", true);
    if (!ok) return false;
    // Notes sort last within a tick, so a program or controller change at the tick of a note comes
    // before it in the track.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.kind < b.kind;
    });
    track.events.push_back(trackName(name));
    for (Item& i : items) track.events.push_back(std::move(i.event));
    return true;
}

}  // namespace

// The outputs may already be filled when this returns false, so a caller must use them only on
// success.
bool decompileSongToMemory(const std::vector<uint8_t>& image, std::vector<uint8_t>& midi, std::string& bankText,
                           std::string& error) {
    SongData song;
    if (!songParse(image, song, error)) return false;
    // The exact variant keeps a stored songLength of 0; plain songBuild would replace it by the
    // last tick and the comparison would fail for such an image.
    const std::vector<uint8_t> rebuilt = songBuildExact(song);
    if (rebuilt != image) {
        return fail(error, "not in the layout the song builder writes (it differs from its rebuilt form at byte " +
                               std::to_string(firstDifference(rebuilt, image)) +
                               "), so no score and bank can give it back byte for byte");
    }
    // In a MIDI header the top bit of the division selects time-code units, which leaves 15 bits
    // for ticks per quarter note.
    if (song.timeDivision == 0 || song.timeDivision > 0x7FFF) {
        return fail(error, "timeDivision " + std::to_string(song.timeDivision) +
                               " is outside the 1 to 32767 ticks per quarter note a MIDI file can hold");
    }
    MidiFile file;
    file.format = 1;
    file.division = static_cast<uint16_t>(song.timeDivision);
    file.tracks.emplace_back();
    if (!globalTrack(song, file.tracks.back(), error)) return false;
    for (int ch = 0; ch < 16; ++ch) {
        // A channel without notes gets no track. Nothing is lost, because the image holds only a
        // zero count for it.
        if (song.channels[ch].notes.empty()) continue;
        file.tracks.emplace_back();
        if (!channelTrack(song.channels[ch], ch, file.tracks.back(), error)) return false;
    }
    midi = midiFileWrite(file);

    PatchBank bank;
    // The bank names a length only when it differs from the last event's tick. If the last event
    // is at 960 and the header says 1000, the bank carries 1000.
    if (song.songLength != songLastTick(song)) bank.songLength = song.songLength;
    if (song.globalParams.size() < kGlobalParamsRead) {
        return fail(error, "GlobalParams block of " + std::to_string(song.globalParams.size()) +
                               " bytes; the engine reads " + std::to_string(kGlobalParamsRead));
    }
    bank.globalParams = song.globalParams;
    bank.texts = song.texts;
    std::vector<std::vector<uint8_t>> records;
    std::string mapError;
    if (!patchMapSplit(song.patchMap, records, mapError)) return fail(error, mapError);
    // Rebuilding the map shows whether its offsets and record order are the standard ones. Records
    // that overlap, leave gaps or are stored in another order fail here with a message about the
    // block itself.
    const std::vector<uint8_t> map = patchMapBuild(records);
    if (map != song.patchMap) {
        return fail(error, "PatchMap is not its offset table followed by its records in program order (from byte " +
                               std::to_string(firstDifference(map, song.patchMap)) +
                               " of the block), so a bank cannot give it back byte for byte");
    }
    for (size_t p = 0; p < records.size(); ++p) {
        BankPatch patch;
        // A record's position in the map is its program number, so the loop index must be kept as
        // it is; the name is made from the same number.
        patch.program = static_cast<int>(p);
        patch.name = "program-" + std::to_string(p);
        patch.record = records[p];
        bank.patches.push_back(std::move(patch));
    }
    bankText = patchBankWrite(bank);

    // The proof: the pair must compile back to the very same bytes.
    std::vector<uint8_t> again;
    std::vector<std::string> errors, warnings;
    if (!compileSong(midi, "score.mid", bankText, "bank.toml", again, errors, warnings)) {
        return fail(error, "cannot be carried by a score and bank: " + errors.front());
    }
    if (again != image) {
        return fail(error, "the decompiled score and bank compile to different bytes (from byte " +
                               std::to_string(firstDifference(again, image)) + ")");
    }
    return true;
}

bool decompileSong(const std::vector<uint8_t>& image, const std::string& dir, std::string& error) {
    std::vector<uint8_t> midi;
    std::string bank;
    if (!decompileSongToMemory(image, midi, bank, error)) return false;
    std::error_code ec;
    // The result is false when the directory already existed, which later decides whether a failed
    // run may remove it.
    const bool made = std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = dir + ": cannot create the directory: " + ec.message();
        return false;
    }
    // Both files are put in place together, or neither.
    const std::filesystem::path base(dir);
    OutputFile score, bankFile;
    // The chain stops at the first failure, so the commit is reached only after both files are
    // completely written, and the error is that of the step that failed.
    const bool ok = score.open((base / "score.mid").string(), error) && score.write(midi.data(), midi.size(), error) &&
                    bankFile.open((base / "bank.toml").string(), error) &&
                    bankFile.write(bank.data(), bank.size(), error) && outputCommitAll({&score, &bankFile}, error);
    if (!ok) {
        score.abandon();
        bankFile.abandon();
        // This removal deletes only an empty directory, and parents created along with it stay.
        // Its own result goes to ec, so the message of the real failure survives.
        if (made) std::filesystem::remove(dir, ec);  // the folder this run made, when it is empty
    }
    return ok;
}

bool decompileSongFile(const std::string& imagePath, const std::string& dir, std::string& error) {
    std::vector<uint8_t> image;
    return inputRead(imagePath, kSongImageInput, image, error) && decompileSong(image, dir, error);
}
