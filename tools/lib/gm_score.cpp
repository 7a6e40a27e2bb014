#include "tools/lib/gm_score.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "tools/lib/gm_bank.h"
#include "tools/lib/song_compile.h"

namespace {

constexpr uint8_t kDrumChannel = 9;
constexpr uint8_t kSpeechChannel = 15;
constexpr uint8_t kControl = 0xB0, kProgram = 0xC0, kBend = 0xE0, kNoteOn = 0x90, kNoteOff = 0x80;
// GM controllers a channel starts from, in the order they are written.
constexpr uint8_t kStartControllers[] = {7, 11, 10, 91};

MidiEvent channelEvent(uint64_t tick, uint8_t kind, uint8_t channel, uint8_t d1, uint8_t d2 = 0) {
    MidiEvent e;
    e.tick = tick;
    e.status = static_cast<uint8_t>(kind | channel);
    e.data1 = d1;
    e.data2 = d2;
    return e;
}

bool isNoteOn(const MidiEvent& e) { return e.kind() == kNoteOn && e.data2 > 0; }

std::string channelName(int ch) { return "channel " + std::to_string(ch + 1); }

// What the score uses: channels with notes, where each first plays and first
// changes program, the drum groups of channel 10.
struct ScoreUse {
    std::array<bool, 16> notes{};
    std::array<uint64_t, 16> firstNote, firstProgram;
    std::set<int> programs;
    std::array<bool, kDrumGroups> groups{};

    explicit ScoreUse(const MidiFile& f) {
        firstNote.fill(UINT64_MAX);
        firstProgram.fill(UINT64_MAX);
        for (const MidiTrack& t : f.tracks) {
            for (const MidiEvent& e : t.events) {
                if (e.status >= 0xF0) continue;
                const int ch = e.channel();
                if (isNoteOn(e)) {
                    notes[ch] = true;
                    firstNote[ch] = std::min(firstNote[ch], e.tick);
                    if (ch == kDrumChannel) groups[static_cast<size_t>(gmDrumGroupOf(e.data1))] = true;
                } else if (e.kind() == kProgram) {
                    firstProgram[ch] = std::min(firstProgram[ch], e.tick);
                }
            }
        }
        for (const MidiTrack& t : f.tracks)
            for (const MidiEvent& e : t.events)
                if (e.status < 0xF0 && e.kind() == kProgram && notes[e.channel()] && e.channel() != kDrumChannel)
                    programs.insert(e.data1);
        for (int ch = 0; ch < 16; ++ch)
            if (notes[ch] && ch != kDrumChannel && firstNote[ch] < firstProgram[ch]) programs.insert(0);
    }
};

}  // namespace

void gmAdaptScore(MidiFile& score, const std::string& name, PatchBank& bank, std::vector<std::string>& warnings) {
    const ScoreUse use(score);
    const auto& controllerMap = gmControllerMap();

    // Drum groups onto free channels: channel 10 itself first, then the
    // lowest channels without notes; never channel 16.
    std::array<int, kDrumGroups> groupChannel;
    groupChannel.fill(-1);
    std::vector<int> drumChannels;
    if (use.notes[kDrumChannel]) {
        std::vector<int> free = {kDrumChannel};
        for (int ch = 0; ch < kSpeechChannel; ++ch)
            if (!use.notes[ch] && ch != kDrumChannel) free.push_back(ch);
        std::string placed, lost;
        size_t next = 0;
        for (int g = 0; g < kDrumGroups; ++g) {
            if (!use.groups[static_cast<size_t>(g)]) continue;
            const char* group = gmDrumGroupName(static_cast<DrumGroup>(g));
            if (next < free.size()) {
                groupChannel[static_cast<size_t>(g)] = free[next];
                drumChannels.push_back(free[next]);
                placed += (placed.empty() ? "" : ", ") + std::string(group) + " on " + channelName(free[next++]);
            } else {
                lost += (lost.empty() ? "" : ", ") + std::string(group);
            }
        }
        warnings.push_back(name + ": channel 10's drums: " + placed);
        if (!lost.empty())
            warnings.push_back(name + ": channel 10's drums: no free channel left for " + lost +
                               "; their notes are dropped");
    }

    // Programs: the GM programs played, then the drum groups, numbered from 0.
    std::map<int, uint8_t> programOf;
    bank = PatchBank{};
    bank.globalParams = gmGlobalParams();
    auto addPatch = [&bank](std::vector<uint8_t> record, const std::string& patchName) {
        BankPatch p;
        p.program = static_cast<int>(bank.patches.size());
        p.name = patchName;
        p.record = std::move(record);
        bank.patches.push_back(std::move(p));
        return static_cast<uint8_t>(bank.patches.size() - 1);
    };
    for (int gm : use.programs) programOf[gm] = addPatch(gmPatchRecord(gm), gmProgramName(gm));
    std::array<uint8_t, kDrumGroups> groupProgram{};
    for (int g = 0; g < kDrumGroups; ++g)
        if (groupChannel[static_cast<size_t>(g)] >= 0)
            groupProgram[static_cast<size_t>(g)] =
                addPatch(gmDrumRecord(static_cast<DrumGroup>(g)), std::string("drums: ") + gmDrumGroupName(static_cast<DrumGroup>(g)));
    if (bank.patches.empty()) addPatch(gmPatchRecord(0), gmProgramName(0));

    // The start of every channel that plays: drum patches and GM start values.
    std::vector<MidiEvent> start;
    for (int g = 0; g < kDrumGroups; ++g) {
        const int ch = groupChannel[static_cast<size_t>(g)];
        if (ch >= 0) start.push_back(channelEvent(0, kProgram, static_cast<uint8_t>(ch), groupProgram[static_cast<size_t>(g)]));
    }
    for (int ch = 0; ch < 16; ++ch) {
        const bool plays = (use.notes[ch] && ch != kDrumChannel) ||
                           std::find(drumChannels.begin(), drumChannels.end(), ch) != drumChannels.end();
        if (!plays) continue;
        for (uint8_t c : kStartControllers)
            start.push_back(channelEvent(0, kControl, static_cast<uint8_t>(ch), controllerMap[c], gmControllerDefault(c)));
    }

    std::array<std::map<int, size_t>, 16> droppedControllers;
    size_t kitChanges = 0;
    for (size_t t = 0; t < score.tracks.size(); ++t) {
        std::vector<MidiEvent> out = t == 0 ? start : std::vector<MidiEvent>{};
        for (MidiEvent e : score.tracks[t].events) {
            if (e.status >= 0xF0) {
                out.push_back(std::move(e));
                continue;
            }
            const int ch = e.channel();
            const uint8_t kind = e.kind();
            if (ch == kDrumChannel && use.notes[kDrumChannel]) {
                if (kind == kNoteOn || kind == kNoteOff) {
                    const int to = groupChannel[static_cast<size_t>(gmDrumGroupOf(e.data1))];
                    if (to >= 0) out.push_back(channelEvent(e.tick, kind, static_cast<uint8_t>(to), e.data1, e.data2));
                    continue;
                }
                if (kind == kProgram) {
                    ++kitChanges;
                    continue;
                }
                if (kind == kControl && controllerMap[e.data1] != 0) {
                    for (int to : drumChannels)
                        out.push_back(channelEvent(e.tick, kind, static_cast<uint8_t>(to), controllerMap[e.data1], e.data2));
                    continue;
                }
                if (kind == kBend) continue;
            }
            if (kind == kProgram) {
                const auto it = programOf.find(e.data1);
                if (it != programOf.end()) e.data1 = it->second;
            } else if (kind == kControl) {
                const uint8_t mapped = controllerMap[e.data1];
                if (mapped != 0) {
                    e.data1 = mapped;
                } else if (e.data1 >= 1 && e.data1 <= 7) {
                    ++droppedControllers[static_cast<size_t>(ch)][e.data1];
                    continue;
                }
            }
            out.push_back(std::move(e));
        }
        score.tracks[t].events = std::move(out);
    }

    for (int ch = 0; ch < 16; ++ch) {
        for (const auto& [c, n] : droppedControllers[static_cast<size_t>(ch)])
            warnings.push_back(name + ": " + channelName(ch) + ": " + std::to_string(n) + " controller " +
                               std::to_string(c) + " events dropped");
    }
    if (kitChanges > 0)
        warnings.push_back(name + ": channel 10: " + std::to_string(kitChanges) +
                           " drum kit changes ignored (the starter bank has one kit)");
}

bool compileGmSong(const std::vector<uint8_t>& midi, const std::string& midiName, std::vector<uint8_t>& image,
                   std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    MidiFile score;
    std::string error;
    if (!midiFileRead(midi.data(), midi.size(), midiName, score, error)) {
        errors.push_back(error);
        return false;
    }
    PatchBank bank;
    gmAdaptScore(score, midiName, bank, warnings);
    return compileSong(midiFileWrite(score), midiName, patchBankWrite(bank), kGmBankName, image, errors, warnings);
}
