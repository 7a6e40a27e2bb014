#include "songs/song_decompile.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "files/input_file.h"
#include "files/output_file.h"
#include "files/toml_bounds.h"
#include "player/song_image.h"
#include "songs/bank.h"
#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/song_compile.h"
#include "songs/song_parse.h"
#include "songs/song_steps.h"

namespace {

size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

MidiEvent metaEvent(uint64_t tick, uint8_t type, std::vector<uint8_t> payload) {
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

// The score's ticks of a list whose ticks the image counts modulo 2^32:
// each delta (below 2^24) added to the tick before, so that ticks past
// 2^32 - 1 go on rising.
class ScoreTicks {
public:
    uint64_t next(uint32_t tick) {
        score_ += static_cast<uint32_t>(tick - last_);
        last_ = tick;
        return score_;
    }

private:
    uint32_t last_ = 0;
    uint64_t score_ = 0;
};

bool fail(std::string& error, const std::string& what) {
    error = "song image: " + what;
    return false;
}

// Track 1: every global event as a tempo then a time signature at its tick.
// What the meta events cannot hold goes into a [[song.change]] of the bank:
// a tempo past the player's limit (the score holds the tempo the player
// plays at 44100 Hz, counted modulo 2^32) and a denominator that is no
// power of two (the score holds the power of two below it, 1 for 0).
// Returns the last tick.
uint64_t globalTrack(const SongData& song, MidiFileWriter& track, PatchBank& bank) {
    track.beginTrack();
    track.add(trackName("tempo"));
    uint64_t last = 0;
    ScoreTicks ticks;
    for (size_t i = 0; i < song.globals.size(); ++i) {
        const GlobalEvent& g = song.globals[i];
        const uint64_t tick = ticks.next(g.tick);
        BankChange change;
        change.event = static_cast<uint32_t>(i);
        change.tick = tick;
        uint32_t tempo = g.tempo;
        if (tempo > kMaxTempo) {
            change.tempo = tempo;
            tempo = (441u * tempo) / 441u;
        }
        int power = 0;
        while (power < 7 && (2u << power) <= g.denominator) ++power;
        if ((1u << power) != g.denominator) change.denominator = g.denominator;
        if (change.tempo || change.denominator) bank.changes.push_back(change);
        track.add(metaEvent(
            tick, kMetaTempo,
            {static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8), static_cast<uint8_t>(tempo)}));
        // Clocks per metronome click is not kept by a song; 24 is one quarter.
        track.add(metaEvent(tick, kMetaTimeSignature, {g.numerator, static_cast<uint8_t>(power), 24, g.third}));
        last = tick;
    }
    track.endTrack();
    return last;
}

// A channel's lists as one track, ordered by tick and, at one tick, by kind
// in the scheduler's order, each list in its own order: the lists merged
// as they stand, one event at a time. Returns false on a value a score
// cannot hold; `last` is the last tick.
bool channelTrack(const ChannelData& c, int ch, MidiFileWriter& track, uint64_t& last, std::string& error) {
    // Kind k: 0 program, 1..7 controller, 8 bend, 9 note.
    const std::vector<ChannelEvent>* lists[10] = {&c.programs};
    for (int k = 0; k < 7; ++k) lists[1 + k] = &c.controllers[k];
    lists[8] = &c.bends;
    lists[9] = &c.notes;
    static constexpr const char* kWhat[10] = {"program change", "controller", "controller", "controller", "controller",
                                              "controller",     "controller", "controller", "pitch bend", "note"};
    size_t at[10] = {};
    ScoreTicks ticks[10];
    uint64_t next[10];  // the score tick of each list's next event
    const auto advance = [&](int k) {
        next[k] = at[k] < lists[k]->size() ? ticks[k].next((*lists[k])[at[k]].tick) : UINT64_MAX;
    };
    for (int k = 0; k < 10; ++k) advance(k);
    const std::string name = "channel " + std::to_string(ch + 1);
    track.beginTrack();
    track.add(trackName(name));
    last = 0;
    for (;;) {
        int k = 0;  // the earliest list, the first kind at equal ticks
        for (int j = 1; j < 10; ++j)
            if (next[j] < next[k]) k = j;
        if (next[k] == UINT64_MAX) break;
        const ChannelEvent& e = (*lists[k])[at[k]];
        const bool two = k == 8 || k == 9;
        if (e.a > 127 || (two && e.b > 127))
            return fail(error, name + " " + kWhat[k] + " at tick " + std::to_string(next[k]) + ": value above 127");
        MidiEvent m;
        m.tick = last = next[k];
        const uint8_t status = k == 0 ? 0xC0 : k <= 7 ? 0xB0 : k == 8 ? 0xE0 : 0x90;
        m.status = static_cast<uint8_t>(status | ch);
        m.data1 = e.a;
        m.data2 = e.b;
        if (k >= 1 && k <= 7) {
            m.data1 = static_cast<uint8_t>(k);
            m.data2 = e.a;
        }
        if (k == 9 && e.b == 0) {
            m.status = static_cast<uint8_t>(0x80 | ch);
            m.data2 = 64;
        }
        track.add(m);
        ++at[k];
        advance(k);
    }
    track.endTrack();
    return true;
}

// The most the texts of a SpeechTexts block (at most 8191 bytes) may take
// in a bank.
constexpr size_t kBankTextBytes = size_t{1} << 20;

// The SpeechTexts block into the bank: its texts (the first 64 spoken, the
// rest unused) and, when the compiler would lay them out otherwise, their
// layout; a block the player ignores as it stands.
bool speechIntoBank(const SongData& song, PatchBank& bank, std::string& error) {
    std::vector<std::string> texts = song.texts;
    if (song.speechTextsBlock) {
        const std::vector<uint8_t>& block = *song.speechTextsBlock;
        if (block.size() >= kSpeechTextsLimit) {
            bank.speechBlock = block;
            return true;
        }
        std::vector<uint32_t> offsets;
        if (!speechTextsSplit(block, texts, offsets, error)) return fail(error, error);
        // Texts that share their bytes many times over (a text at 256
        // offsets inside one long text) would fill the bank: the block then
        // stands as it is.
        size_t written = 0;
        for (const std::string& t : texts) written += 6 * t.size() + 8;  // at worst, each byte escaped
        if (written > kBankTextBytes) {
            bank.speechBlock = block;
            return true;
        }
        std::vector<size_t> lengths;
        for (const std::string& t : texts) lengths.push_back(t.size() + 1);
        bank.speechLayout = blockLayoutOf(block, 4, offsets, lengths);
        // No texts in a block of its count alone: the compiler would write none.
        if (texts.empty() && bank.speechLayout.plain()) bank.speechLayout.size = static_cast<uint32_t>(block.size());
    }
    const size_t spoken = std::min(texts.size(), kMaxSpeechTexts);
    bank.texts.assign(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(spoken));
    bank.unusedTexts.assign(texts.begin() + static_cast<std::ptrdiff_t>(spoken), texts.end());
    return true;
}

// The PatchMap into the bank: one [[patch]] per record, program 0 to N-1,
// and the map's layout when it is not the compiler's.
bool patchesIntoBank(const SongData& song, PatchBank& bank, std::string& error) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint32_t> offsets;
    std::string mapError;
    if (!patchMapSplit(song.patchMap, records, offsets, mapError)) return fail(error, mapError);
    // Records past program 127 keep their table entries; as no program
    // selects them, their bytes go with the bytes no record covers.
    std::vector<size_t> lengths;
    for (size_t p = 0; p < records.size(); ++p) lengths.push_back(p < kPrograms ? records[p].size() : 0);
    bank.patchMapLayout = blockLayoutOf(song.patchMap, 0, offsets, lengths);
    // A song may select programs past its records (their notes are silent):
    // the bank then gives the offsets, so that the compiler takes the map as
    // it stands instead of asking for the missing patches.
    bool pastRecords = records.empty();
    for (const ChannelData& c : song.channels) {
        if (c.notes.empty()) continue;
        for (const ChannelEvent& e : c.programs) pastRecords = pastRecords || e.a >= records.size();
    }
    if (pastRecords || records.size() > kPrograms) bank.patchMapLayout.offsets = offsets;
    for (size_t p = 0; p < records.size() && p < kPrograms; ++p) {
        BankPatch patch;
        patch.program = static_cast<int>(p);
        patch.name = "program-" + std::to_string(p);
        patch.record = records[p];
        bank.patches.push_back(std::move(patch));
    }
    return true;
}

// Bytes kept as they stand that would make the bank long go into files
// beside it: trailing bytes and an ignored SpeechTexts block of more than
// 64 KiB.
void keepLongBytesInFiles(PatchBank& bank, std::vector<DecompiledFile>& files) {
    if (bank.trailing.size() > kBankBytesInline) {
        bank.trailingFile = BankFile{"trailing.bin", 0};
        files.push_back({"trailing.bin", std::move(bank.trailing)});
        bank.trailing.clear();
    }
    if (bank.speechBlock && bank.speechBlock->size() > kBankBytesInline) {
        bank.speechBlockFile = BankFile{"speech-block.bin", 0};
        files.push_back({"speech-block.bin", std::move(*bank.speechBlock)});
        bank.speechBlock->clear();
    }
}

}  // namespace

BankFileReader decompiledFileReader(const std::vector<DecompiledFile>& files) {
    return [&files](const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
        for (const DecompiledFile& f : files) {
            if (f.name != name) continue;
            bytes = f.bytes;
            return true;
        }
        error = name + ": no such file";
        return false;
    };
}

bool decompileSongToMemory(const std::vector<uint8_t>& image, std::vector<uint8_t>& midi, std::string& bankText,
                           std::vector<DecompiledFile>& files, std::string& error) {
    files.clear();
    SongData song;
    if (!songParse(image, song, error)) return false;
    {
        const std::vector<uint8_t> rebuilt = songBuildExact(song);
        if (rebuilt != image) {
            return fail(error, "differs from its rebuilt form at byte " +
                                   std::to_string(firstDifference(rebuilt, image)) +
                                   ", so no score and bank can give it back byte for byte");
        }
    }
    PatchBank bank;
    // A division a file cannot hold stays in the bank; the file holds it
    // halved until it fits, so that its quarter notes are whole multiples.
    uint32_t division = song.timeDivision;
    if (division > 0x7FFF) {
        bank.timeDivision = division;
        while (division > 0x7FFF) division >>= 1;
    }
    uint16_t tracks = 1;
    for (const ChannelData& c : song.channels) tracks += c.notes.empty() ? 0 : 1;
    // The score is written as it is made, never held as events.
    MidiFileWriter score(1, tracks, static_cast<uint16_t>(division));
    uint64_t last = globalTrack(song, score, bank);
    bank.tickWrap = last > 0xFFFFFFFFu;
    for (int ch = 0; ch < 16; ++ch) {
        if (song.channels[ch].notes.empty()) continue;
        if (!channelTrack(song.channels[ch], ch, score, last, error)) return false;
        bank.tickWrap = bank.tickWrap || last > 0xFFFFFFFFu;
    }
    midi = score.take();
    // A score the tool could not read back is not written.
    if (!inputFits(kMidiFileInput, midi.size(), "its score", error)) return fail(error, error);

    if (song.songLength != songLastTick(song)) bank.songLength = song.songLength;
    for (const LongSpan& span : songLongSpans(song)) bank.longSpans.push_back(span.tick);
    std::sort(bank.longSpans.begin(), bank.longSpans.end());
    bank.longSpans.erase(std::unique(bank.longSpans.begin(), bank.longSpans.end()), bank.longSpans.end());
    bank.splitBlocks = songSplitBlocks(song);
    if (song.globalParams.size() < kGlobalParamsRead) {
        return fail(error, "GlobalParams block of " + std::to_string(song.globalParams.size()) +
                               " bytes; the engine reads " + std::to_string(kGlobalParamsRead));
    }
    bank.globalParams = song.globalParams;
    if (!speechIntoBank(song, bank, error) || !patchesIntoBank(song, bank, error)) return false;
    bank.trailing = std::move(song.trailing);
    song = SongData{};  // all of it is in the score and the bank now
    keepLongBytesInFiles(bank, files);
    bankText = bankWrite(bank);
    if (bankText.size() > kMaxTomlBytes) {  // bounded well below by the image's own limits
        return fail(error, "its bank would take " + std::to_string(bankText.size()) + " bytes, more than the " +
                               std::to_string(kMaxTomlBytes) + " a bank may hold");
    }

    // The proof: the pair must compile back to the very same bytes.
    std::vector<uint8_t> again;
    std::vector<std::string> errors, warnings;
    const BankFileReader readFile = decompiledFileReader(files);
    if (!compileSong(midi, "score.mid", bankText, "bank.toml", again, errors, warnings, readFile)) {
        return fail(error, "cannot be carried by a score and bank: " + errors.front());
    }
    if (again != image) {
        return fail(error, "the decompiled score and bank compile to different bytes (from byte " +
                               std::to_string(firstDifference(again, image)) + ")");
    }
    return true;
}

bool decompileSongToMemory(const std::vector<uint8_t>& image, std::vector<uint8_t>& midi, std::string& bankText,
                           std::string& error) {
    std::vector<DecompiledFile> files;
    if (!decompileSongToMemory(image, midi, bankText, files, error)) return false;
    if (files.empty()) return true;
    return fail(error, "its bank keeps " + files.front().name + " beside it, which this call does not give");
}

bool decompileSong(const std::vector<uint8_t>& image, const std::string& dir, std::string& error) {
    std::vector<uint8_t> midi;
    std::string bank;
    std::vector<DecompiledFile> files;
    if (!decompileSongToMemory(image, midi, bank, files, error)) return false;
    std::error_code ec;
    const bool made = std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = dir + ": cannot create the directory: " + ec.message();
        return false;
    }
    // All files are put in place together, or none.
    const std::filesystem::path base(dir);
    OutputFile score, bankFile;
    std::vector<std::unique_ptr<OutputFile>> beside;
    std::vector<OutputFile*> all = {&score, &bankFile};
    bool ok = score.open((base / "score.mid").string(), error) && score.write(midi.data(), midi.size(), error) &&
              bankFile.open((base / "bank.toml").string(), error) && bankFile.write(bank.data(), bank.size(), error);
    for (const DecompiledFile& f : files) {
        if (!ok) break;
        beside.push_back(std::make_unique<OutputFile>());
        all.push_back(beside.back().get());
        ok = beside.back()->open((base / f.name).string(), error) &&
             beside.back()->write(f.bytes.data(), f.bytes.size(), error);
    }
    ok = ok && outputCommitAll(all, error);
    if (!ok) {
        for (OutputFile* o : all) o->abandon();
        if (made) std::filesystem::remove(dir, ec);  // the folder this run made, when it is empty
    }
    return ok;
}

bool decompileSongFile(const std::string& imagePath, const std::string& dir, std::string& error) {
    std::vector<uint8_t> image;
    return inputRead(imagePath, kSongImageInput, image, error) && decompileSong(image, dir, error);
}
