/*
 * Compiles a MIDI score and a bank into a song image, with errors and warnings gathered as text.
 * The entry points that take bytes or paths all lead to compileWith, which scans the score, passes
 * it through the bank's score map if there is one, collects it into the lists of a ScoreBuild,
 * checks those against the bank and serialises the result. Whether the error list has grown
 * decides success, so many steps go on after a problem and one run can report several. The adapter
 * is prepared from the entire score before the lists are read, and the checks run before songFill
 * moves the lists away.
 */
#include "songs/song_compile.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>

#include "files/input_file.h"
#include "files/output_file.h"
#include "files/tool_activity.h"
#include "player/song_image.h"
#include "songs/bank.h"
#include "songs/gm_bank.h"
#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/score_adapt.h"
#include "songs/score_build.h"
#include "songs/score_warnings.h"
#include "songs/song_builder.h"
#include "songs/song_parse.h"

namespace {

// Reads the scanned tracks one event at a time. Reading advances the copies in `now` while `scan`
// keeps the starting state, so rewind only has to copy the tracks again. The scan is held by
// reference and must outlive this object.
struct StreamedScore final : ScoreSource {
    const MidiFileEvents& scan;  // checked whole already: no read fails
    std::vector<MidiTrackEvents> now;
    // Takes the error text that the track reader asks for. Because the scan has been checked,
    // false from next can only mean the end of the track.
    std::string unused;
    explicit StreamedScore(const MidiFileEvents& s) : scan(s), now(s.tracks) {}
    size_t tracks() const override { return scan.tracks.size(); }
    void rewind() override { now = scan.tracks; }
    bool next(size_t t, MidiEvent& e) override { return now[t].next(e, unused); }
};

// The score as the bank's score map changes it: what each event becomes
// waits in its track's queue, and the start events come before the first
// track's own.
struct AdaptedScore final : ScoreSource {
    // Base and adapter are held by reference. Reading here also moves the base, so the two cannot
    // be read independently of each other.
    ScoreSource& base;
    const ScoreAdapter& adapter;
    std::vector<std::vector<MidiEvent>> waiting;
    std::vector<size_t> taken;
    bool started = false;
    MidiEvent raw;
    AdaptedScore(ScoreSource& b, const ScoreAdapter& a)
        : base(b), adapter(a), waiting(b.tracks()), taken(b.tracks(), 0) {}
    size_t tracks() const override { return base.tracks(); }
    // Everything read ahead must go along with the base's position, or a second pass would begin
    // with events left over from the first. Clearing `started` makes the start events come again.
    void rewind() override {
        base.rewind();
        waiting.assign(base.tracks(), {});
        taken.assign(base.tracks(), 0);
        started = false;
    }
    bool next(size_t t, MidiEvent& e) override {
        // A loop rather than a test, because one raw event may turn into none, one or several. If
        // apply adds nothing, the queue is still empty and the next raw event is read; if it adds
        // three, they serve three calls before the base is asked again.
        while (taken[t] == waiting[t].size()) {
            waiting[t].clear();
            taken[t] = 0;
            // Happens once per pass and before the base is touched. If there are no start events,
            // the queue stays empty and the loop falls through to the first raw event of the
            // track.
            if (t == 0 && !started) {
                started = true;
                waiting[0] = adapter.start();
            } else if (base.next(t, raw)) {
                adapter.apply(raw, waiting[t], nullptr);
            } else {
                return false;
            }
        }
        // The event is moved out and only the index advances; the used slots are cleared together
        // once the queue has been emptied.
        e = std::move(waiting[t][taken[t]++]);
        return true;
    }
};

// The SpeechTexts block of the bank: its texts laid out as [layout.speech]
// says, or the block the player ignores.
bool speechBlock(const PatchBank& bank, const std::string& name, std::vector<uint8_t>& block,
                 std::vector<std::string>& errors) {
    const std::string where = name + ":" + std::to_string(bank.textsLine) + ": ";
    if (bank.speechBlock) {
        // The ready block replaces whatever the texts would produce, so texts given beside it
        // would vanish without a word; this makes that an error.
        if (!bank.texts.empty() || !bank.unusedTexts.empty() || !bank.speechLayout.plain()) {
            errors.push_back(
                name + ":" + std::to_string(bank.layoutLine) +
                ": [layout] speech-block stands for every text; [speech] and [layout.speech] must then be empty");
            return false;
        }
        block = *bank.speechBlock;
        return true;
    }
    if (bank.texts.size() > kMaxSpeechTexts) {
        errors.push_back(where + std::to_string(bank.texts.size()) + " speech texts, at most " +
                         std::to_string(kMaxSpeechTexts));
        return false;
    }
    // Unused texts are appended behind the spoken ones and included in the same count. Only a full
    // set of kMaxSpeechTexts pushes them past the texts that can be spoken, so with even one fewer
    // the first unused text would move into a spoken place.
    if (!bank.unusedTexts.empty() && bank.texts.size() != kMaxSpeechTexts) {
        errors.push_back(where + "unused-texts follow all " + std::to_string(kMaxSpeechTexts) + " texts; with " +
                         std::to_string(bank.texts.size()) + " texts they would be spoken");
        return false;
    }
    std::vector<std::string> texts = bank.texts;
    texts.insert(texts.end(), bank.unusedTexts.begin(), bank.unusedTexts.end());
    if (texts.size() > static_cast<size_t>(kSpeechTextTable)) {
        errors.push_back(where + std::to_string(texts.size()) + " texts with the unused ones, at most " +
                         std::to_string(kSpeechTextTable));
        return false;
    }
    const BlockLayout& layout = bank.speechLayout;
    // Without texts the block is empty only if no layout is asked for. With a layout it is still
    // built, with a count of 0 in front.
    if (texts.empty() && layout.plain()) {
        block.clear();
        return true;
    }
    const std::string at = name + ":" + std::to_string(layout.line ? layout.line : bank.textsLine) + ": ";
    const uint32_t count = static_cast<uint32_t>(texts.size());
    std::string error;
    // The head is the text count, lowest byte first: 300 becomes 2C 01 00 00. Only two bytes are
    // filled from it, so the kSpeechTextTable limit above has to keep the count within 16 bits.
    if (!blockLayOut({uint8_t(count), uint8_t(count >> 8), 0, 0}, speechTextItems(texts), layout, "text", block,
                     error)) {
        errors.push_back(at + "[layout.speech]: " + error + "; remove the layout to let the compiler place the texts");
        return false;
    }
    // The size is known only after the layout has been applied, since it covers the count and the
    // offsets as well as the texts.
    if (block.size() > kMaxSpeechTextsBlock) {
        errors.push_back(at + "the speech texts take " + std::to_string(block.size()) + " bytes in the song, at most " +
                         std::to_string(kMaxSpeechTextsBlock));
        return false;
    }
    return true;
}

// The bytes of the files the bank names, in their places.
void readBankFiles(PatchBank& bank, const std::string& bankName, const BankFileReader& readFile,
                   std::vector<std::string>& errors) {
    // A file that the bank does not name counts as read and leaves `out` as it was. A failure is
    // reported at the line where the bank names the file.
    auto read = [&](const std::optional<BankFile>& file, const char* what, std::vector<uint8_t>& out) {
        if (!file) return true;
        const std::string where = bankName + ":" + std::to_string(file->line) + ": [layout] " + what + ": ";
        std::string error;
        // An empty reader is allowed: a bank that names no files compiles without one, and one
        // that does gets this error.
        if (!readFile) {
            error = "\"" + file->name + "\" cannot be read here";
        } else if (readFile(file->name, out, error)) {
            return true;
        }
        errors.push_back(where + error);
        return false;
    };
    // The result can be ignored, because compileSong sees a failure from the number of errors.
    read(bank.trailingFile, "trailing", bank.trailing);
    // speechBlockFile is tested first because read also returns true for a missing name.
    // speechBlock is dereferenced unchecked, so it must hold a value whenever speechBlockFile
    // does.
    if (bank.speechBlockFile && read(bank.speechBlockFile, "speech-block", *bank.speechBlock)) {
        std::string why;
        if (!bankSpeechBlockFits(*bank.speechBlock, why)) {
            errors.push_back(bankName + ":" + std::to_string(bank.speechBlockFile->line) +
                             ": [layout] speech-block: " + bank.speechBlockFile->name + ": " + why);
        }
    }
}

// Every channel starts on program 0: a channel that strikes a note before
// its first program change (a change at the note's tick comes first) needs
// its patch, and so do the programs a channel with notes selects. Programs
// without a patch are one error, at the earliest place that needs one.
void checkPrograms(ScoreBuild& score, const PatchBank& bank, const std::string& bankName) {
    std::set<int> present, missing, channels;
    for (const BankPatch& p : bank.patches) present.insert(p.program);
    std::optional<Origin> first;
    std::string firstWhat;
    auto need = [&](int program, size_t ch, const Origin& o, const std::string& what) {
        if (present.count(program)) return;
        missing.insert(program);
        channels.insert(static_cast<int>(ch) + 1);
        // The earliest tick wins, then the lowest track: of two places at tick 960 on tracks 2 and
        // 3, track 2 is reported. On a full tie the place found first stays.
        if (!first || o.tick < first->tick || (o.tick == first->tick && o.track < first->track)) {
            first = o;
            firstWhat = what;
        }
    };
    for (size_t ch = 0; ch < 16; ++ch) {
        const ChannelBuild& c = score.channels[ch];
        // The note list also holds note ends, which have velocity 0, so the first entry need not
        // be a struck note. A channel with nothing but ends needs no patch.
        const auto start =
            std::find_if(c.data.notes.begin(), c.data.notes.end(), [](const ChannelEvent& e) { return e.b > 0; });
        if (start == c.data.notes.end()) continue;
        const std::string channel = "channel " + std::to_string(ch + 1);
        if (c.data.programs.empty() || start->tick < c.data.programs.front().tick)
            need(0, ch, c.noteOrigin.at(static_cast<size_t>(start - c.data.notes.begin()), c.data.notes),
                 channel + " plays a note before its first program change, so on program 0");
        // Each selected program counts, even one that is replaced before any note sounds.
        for (size_t i = 0; i < c.data.programs.size(); ++i)
            need(c.data.programs[i].a, ch, c.programOrigin.at(i, c.data.programs),
                 channel + " selects program " + std::to_string(c.data.programs[i].a));
    }
    if (first) {
        // With one missing program the message is the earliest place alone, even if several
        // channels need it. With more, the programs and all channels concerned are added.
        if (missing.size() == 1) {
            score.error(*first, firstWhat + ", which has no patch in " + bankName);
        } else {
            std::string chs;
            for (int ch : channels) chs += (chs.empty() ? "" : ", ") + std::to_string(ch);
            score.error(*first, firstWhat + "; programs " +
                                    patchProgramList(std::vector<int>(missing.begin(), missing.end())) + " (channel" +
                                    (channels.size() > 1 ? "s " : " ") + chs + ") have no patch in " + bankName);
        }
    }
}

// Each channel's first program change in the (adapted) score, named by the
// bank's patch of that program.
void channelPatchNames(ScoreSource& score, const PatchBank& bank, ChannelPatchNames& names) {
    std::array<uint64_t, 16> first;
    // The start value lies above any 32-bit tick, so the first change found on a channel is
    // accepted.
    first.fill(UINT64_MAX);
    names = {};
    score.rewind();
    MidiEvent e;
    for (size_t t = 0; t < score.tracks(); ++t)
        while (score.next(t, e)) {
            // Tracks are read one after another, not in time order, so ticks must be compared: a
            // change at tick 960 on the first track gives way to one at tick 0 on the second. At
            // equal ticks the earlier track keeps its place.
            if (e.kind() != 0xC0 || e.tick >= first[e.channel()]) continue;
            first[e.channel()] = e.tick;
            // Cleared before the search, because the program of this earlier change may have no
            // patch, and the name from the later change would otherwise remain.
            names[e.channel()].clear();
            for (const BankPatch& p : bank.patches)
                if (p.program == e.data1) names[e.channel()] = p.name;
        }
}

// The score map's adapter, from the whole score. The drum map may name
// starter bank patches that the bank does not.
bool prepareAdapter(StreamedScore& streamed, PatchBank& bank, bool singer, const std::string& midiName,
                    const std::string& bankName, std::vector<std::string>& errors, std::vector<std::string>& warnings,
                    ScoreAdapter& adapter) {
    std::vector<BankPatch> bases = bank.bases;
    std::set<std::string> names;
    for (const auto* list : {&bank.patches, &bank.bases})
        for (const BankPatch& p : *list) names.insert(p.name);
    // A starter patch is added only if neither of the bank's lists has its name, so a patch that
    // the bank defines itself is the one found under that name.
    for (const BankPatch& p : gmStarterBases())
        if (!names.count(p.name)) bases.push_back(p);
    // Rewinds at the start of each call, so the score can be visited more than once. It reads the
    // raw score, as the adapter that would change it is still being prepared.
    const ScoreEvents eachEvent = [&streamed](const std::function<void(size_t, const MidiEvent&)>& visit) {
        streamed.rewind();
        MidiEvent e;
        for (size_t t = 0; t < streamed.tracks(); ++t)
            while (streamed.next(t, e)) visit(t, e);
    };
    return scoreAdaptPrepare(eachEvent, bank.scoreMap, singer, bank.patches, bases, midiName, bankName, errors,
                             warnings, adapter);
}

// The song of the score's lists (taken from `score`) and the bank's blocks.
void songFill(SongData& song, ScoreBuild& score, const PatchBank& bank, uint32_t division,
              const std::vector<uint8_t>& texts, const std::string& bankName, std::vector<std::string>& warnings) {
    song.timeDivision = division;
    for (const GlobalBuild& g : score.globals) song.globals.push_back(g.event);
    // The lists are moved, not copied, which leaves the score's channels empty. Nothing may read
    // notes or programs from `score` after this.
    for (size_t ch = 0; ch < 16; ++ch) song.channels[ch] = std::move(score.channels[ch].data);
    song.globalParams = bank.globalParams;
    song.texts = bank.texts;
    // Set even when `texts` is empty, so songBuild always writes this block and never lays out
    // song.texts by itself.
    song.speechTextsBlock = texts;
    song.trailing = bank.trailing;
    // Must come after the lists are in the song, since songLastTick reads them there.
    song.songLength = bank.songLength ? *bank.songLength : songLastTick(song);
    // Only a length given by the bank can fall short here: songLastTick is never below the tick of
    // a global event.
    if (!song.globals.empty() && song.songLength < song.globals.back().tick) {
        warnings.push_back(bankName + ": [song] length " + std::to_string(song.songLength) +
                           " lies before the last tempo or time signature change (tick " +
                           std::to_string(song.globals.back().tick) +
                           "), so a beat table of the song would be enormous");
    }
}

// Where each program's record came from, as patchBankMap lays them out.
ProgramOrigins programOrigins(const PatchBank& bank) {
    ProgramOrigins origins;
    // With offsets of the bank's own, a record's place no longer follows from its program number,
    // so no origins are given.
    if (bank.patchMapLayout.offsets) return origins;
    for (const BankPatch& p : bank.patches) {
        // Programs between two patches are filled with -1: patches for programs 0 and 2 with
        // origins 0 and 1 give 0, -1, 1. The patches must be in rising program order, since
        // resizing to a smaller program would cut off entries already made.
        origins.resize(static_cast<size_t>(p.program), -1);
        origins.push_back(p.origin);
    }
    return origins;
}

// Compiles with a bank that was read (bankOk false: it was not, and only the
// score's problems are added to the bank's).
bool compileWith(const std::vector<uint8_t>& midi, const std::string& midiName, PatchBank& bank, bool bankOk,
                 const std::string& bankName, size_t errorsBefore, std::vector<uint8_t>& image,
                 std::vector<std::string>& errors, std::vector<std::string>& warnings, ChannelPatchNames* names,
                 ProgramOrigins* origins) {
    const ToolActivity activity("compiling " + midiName);
    image.clear();
    // Numbered before prepareAdapter is handed the list, so that programOrigins can still tell a
    // patch's place in the bank as it was given.
    for (size_t i = 0; i < bank.patches.size(); ++i) bank.patches[i].origin = static_cast<int>(i);
    // The score is checked whole, then read from its bytes as it goes.
    MidiFileEvents scan;
    std::string midiError;
    bool midiOk = midiFileScan(midi.data(), midi.size(), midiName, scan, midiError);
    // No return here: the bank is still checked, so its problems are reported together with the
    // score's.
    if (!midiOk) errors.push_back(midiError);

    uint32_t division = bank.timeDivision ? *bank.timeDivision : scan.division;
    // The product wraps at 2^32. Besides 0, this catches multiples of 2^28: 268435456 * 10000 is
    // 625 * 2^32, which leaves 0.
    if (division * 10000u == 0) {
        errors.push_back(bankName + ":" + std::to_string(bank.songLine) + ": [song] division " +
                         std::to_string(division) +
                         " gives the player no tick length (division * 10000 is 0 modulo 2^32)");
    }
    ScoreBuild score(midiName, errors, warnings);
    StreamedScore streamed(scan);
    // Warnings of what changes the sound come first: the adapter's (a part
    // moved, notes dropped), then the compiler's; then what is ignored.
    std::vector<std::string> adaptWarnings;
    // Marks the end of the caller's warnings. The sorted ones are inserted here later, ahead of
    // anything that reading the score appends in the meantime.
    const size_t soundAt = warnings.size();
    ScoreAdapter adapter;
    // A bank that adapts the score without speech texts has no singer:
    // channel 16's part moves. A bank that leaves the score as it stands
    // keeps channel 16 where it is, so that a decompiled song compiles back.
    const bool singer = !bank.texts.empty() || bank.speechBlock || bank.speechBlockFile;
    // A bank that failed to parse or read has no map to rely on, so the score is then checked as
    // it stands.
    const bool adapt = bankOk && bank.scoreMap.active();
    if (midiOk && adapt)
        midiOk = prepareAdapter(streamed, bank, singer, midiName, bankName, errors, adaptWarnings, adapter);
    // The block that sorts the warnings is skipped after a failure, so the adapter's are handed
    // over here or they would be lost.
    if (!midiOk) warnings.insert(warnings.end(), adaptWarnings.begin(), adaptWarnings.end());
    ChannelPatchNames patchNames{};
    AdaptedScore adapted(streamed, adapter);
    ScoreSource& source = adapt ? static_cast<ScoreSource&>(adapted) : streamed;
    if (midiOk) {
        if (adapt) score.map = &bank.scoreMap;
        score.division = division;
        score.read(source, bank.tickWrap, bankName, bank.songLine);
        score.reportDropped();
        // soundWarnings() tells how many of the adapter's warnings, from the front, concern the
        // sound. With five warnings and a value of 2 the order is those two, the score's sound
        // warnings, the scan's warning, then the other three.
        std::vector<std::string> first(adaptWarnings.begin(),
                                       adaptWarnings.begin() + static_cast<std::ptrdiff_t>(adapter.soundWarnings()));
        first.insert(first.end(), score.sound.begin(), score.sound.end());
        if (!scan.warning.empty()) first.push_back(scan.warning);
        first.insert(first.end(), adaptWarnings.begin() + static_cast<std::ptrdiff_t>(adapter.soundWarnings()),
                     adaptWarnings.end());
        warnings.insert(warnings.begin() + static_cast<std::ptrdiff_t>(soundAt), first.begin(), first.end());
        score.applyChanges(bank, bankName);
        score.placeOnClock(division, bank);
        // Comes after applyChanges and placeOnClock, so the check sees the events at their final
        // ticks.
        score.check(division, bank, bankName);
        // Goes through the score once more, so it must run while the source is still in use. The
        // result stays in a local until the compile has succeeded.
        if (names) channelPatchNames(source, bank, patchNames);
    }
    // The lists hold the score from here on.
    score.source = nullptr;
    std::vector<uint8_t> texts;
    if (bankOk) {
        if (bank.globalParams.size() > kGlobalParamsLimit) {
            errors.push_back(bankName + ": [globals] takes " + std::to_string(bank.globalParams.size()) +
                             " bytes in the song with its unused list, at most " + std::to_string(kGlobalParamsLimit));
        }
        // The return value is not needed: a failure has added an error, and the count below stops
        // the compile.
        speechBlock(bank, bankName, texts, errors);
        // A map laid out by the bank holds just its records: programs past
        // them have no patch, and their notes are silent.
        if (midiOk && !bank.patchMapLayout.offsets) checkPrograms(score, bank, bankName);
    }
    SongData song;
    if (bankOk) patchBankMap(bank, bankName, song.patchMap, errors, warnings);
    // Compared with the count from before the compile, so errors the caller already had do not
    // make it fail. On failure the image stays empty, and `names` and `origins` are left
    // untouched.
    if (errors.size() != errorsBefore) return false;
    songFill(song, score, bank, division, texts, bankName, warnings);
    image = songBuildExact(song);
    if (names) *names = patchNames;
    if (origins) *origins = programOrigins(bank);
    return true;
}

}  // namespace

bool compileSong(const std::vector<uint8_t>& midi, const std::string& midiName, const std::string& bankText,
                 const std::string& bankName, std::vector<uint8_t>& image, std::vector<std::string>& errors,
                 std::vector<std::string>& warnings, const BankFileReader& readFile, ChannelPatchNames* names) {
    // Taken before the bank is parsed, so that compileWith also counts the bank's own errors.
    const size_t errorsBefore = errors.size();
    PatchBank bank;
    bool bankOk = bankParse(bankText, bankName, bank, errors);
    if (bankOk) {
        // readBankFiles returns nothing, so growth of the error list is what shows that a file
        // failed.
        const size_t before = errors.size();
        readBankFiles(bank, bankName, readFile, errors);
        bankOk = errors.size() == before;
    }
    return compileWith(midi, midiName, bank, bankOk, bankName, errorsBefore, image, errors, warnings, names, nullptr);
}

// The bank is taken by value because compileWith renumbers its patches' origins and may adapt it;
// the caller's copy stays as it was.
bool compileSongWithBank(const std::vector<uint8_t>& midi, const std::string& midiName, PatchBank bank,
                         const std::string& bankName, std::vector<uint8_t>& image, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings, ChannelPatchNames* names, ProgramOrigins* origins) {
    return compileWith(midi, midiName, bank, true, bankName, errors.size(), image, errors, warnings, names, origins);
}

bool compileSongFiles(const std::string& midiPath, const std::string& bankPath, std::vector<uint8_t>& image,
                      std::vector<std::string>& errors, std::vector<std::string>& warnings, ChannelPatchNames* names) {
    image.clear();
    std::vector<uint8_t> midi, bank;
    std::string error;
    if (!inputRead(midiPath, kMidiFileInput, midi, error)) errors.push_back(error);
    if (!inputRead(bankPath, kBankInput, bank, error)) errors.push_back(error);
    // Both files have been tried by now, so two unreadable paths give two errors. The list must be
    // empty on entry, as any earlier message also ends the compile here.
    if (!errors.empty()) return false;
    // File names in the bank are taken relative to the bank's own folder, not the working
    // directory; an absolute name replaces the folder.
    const std::filesystem::path folder = std::filesystem::path(bankPath).parent_path();
    const BankFileReader readFile = [&folder](const std::string& name, std::vector<uint8_t>& bytes, std::string& e) {
        return inputRead((folder / name).string(), kSongImageInput, bytes, e);
    };
    return compileSong(midi, midiPath, std::string(bank.begin(), bank.end()), bankPath, image, errors, warnings,
                       readFile, names);
}

// Returns a hint when the two paths look exchanged, and an empty string otherwise.
std::string compileInputsSwapped(const std::string& score, const std::string& bank) {
    auto head = [](const std::string& path) {
        std::string bytes(4, '\0');
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return std::string();
        // Cut to what was read, so a shorter file cannot match the four letters by accident. An
        // empty file looks the same as one that does not open.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        return bytes;
    };
    // "MThd" opens a Standard MIDI File. The hint needs it in the bank and something else in a
    // readable score; two MIDI files or a missing score give no hint.
    if (head(bank) != "MThd" || head(score) == "MThd" || head(score).empty()) return {};
    return bank + " is the MIDI file and " + score + " the bank: give the score first, then the bank (" + bank + " " +
           score + ")";
}

bool songCheckCompiled(const std::vector<uint8_t>& image, const std::string& name, std::vector<std::string>& errors) {
    // What the tool cannot read back is never written.
    std::string tooLarge;
    // Tested before songValidate, whose size argument is narrowed to 32 bits.
    if (!inputFits(kSongImageInput, image.size(), name + ": the compiled song", tooLarge)) {
        errors.push_back(tooLarge);
        return false;
    }
    const SongCheck check = songValidate(image.data(), static_cast<uint32_t>(image.size()));
    if (check.ok) return true;
    errors.push_back(name + ": the compiled song would be refused by the player (byte " + std::to_string(check.offset) +
                     ": " + check.message + ")");
    return false;
}

bool compileSongToFile(const std::string& midiPath, const std::string& bankPath, const std::string& outPath,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    std::vector<uint8_t> image;
    if (!compileSongFiles(midiPath, bankPath, image, errors, warnings)) return false;
    // The last guard: the player must take what is written.
    if (!songCheckCompiled(image, midiPath, errors)) {
        // Extends the message that songCheckCompiled has just added; each of its failing paths
        // adds exactly one, so back() is that message.
        errors.back() += "; nothing written to " + outPath;
        return false;
    }
    std::string error;
    if (!outputWriteFile(outPath, image.data(), image.size(), error)) {
        errors.push_back(error);
        return false;
    }
    return true;
}
