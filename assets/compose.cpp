// Writes the score of Pianola's song as a standard MIDI file.
//
// The song is in D minor at 371519 us per quarter note (about 161.5 beats
// per minute), 4/4, 128 ticks per quarter note, 88 bars:
//
//   bars  1-8   intro      pad and arpeggio, the arpeggio's filter opening;
//                          hi-hats and bass join at bar 5, a riser leads in
//   bars  9-24  verse      half-time drums; the voice sings the sentence
//                          twice, the bell answers each time
//   bars 25-40  chorus     four-on-the-floor drums, pumping bass; the lead
//                          plays the hook, then the voice sings over it
//   bars 41-56  breakdown  drums out; pad, bell and voice over a closed bass,
//                          from bar 49 a build of kick, snare roll and riser
//   bars 57-80  final      the chorus twice with hook and voice together
//                          (the second time an octave up), then the verse
//                          chords with the voice and the lead's answer
//   bars 81-88  ending     a held D minor chord with the last bell notes,
//                          decaying into the reverb
//
// Chords change on the bar: the verse and intro run Dm Dm Bb Bb Gm Gm A A,
// the chorus F C Dm Bb F C Bb A, the breakdown Bb Bb Gm Gm Dm Dm C C and then
// Bb Bb Gm Gm Dm Dm A A.
//
// The voice on channel 16 sings text 0 of the bank, one word per note: the
// text waits for a note-on at each "!" and for a note-off at each "_". The
// speech needs time between those marks (the consonants of "br4AH" take
// about 150 ticks before the held vowel, "mps" about 110 ticks after the note
// end), so every sung note is checked against those times below and the
// program fails rather than write a score whose words would slip.
//
// Usage: pianola-compose OUT.mid
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "songs/midi_file.h"

namespace {

constexpr uint32_t kQuarter = 128;
constexpr uint32_t kEighth = kQuarter / 2;
constexpr uint32_t kSixteenth = kQuarter / 4;
constexpr uint32_t kBar = 4 * kQuarter;
constexpr uint32_t kTempo = 371519;  // microseconds per quarter note

// The tick where bar n (counted from 1) begins.
constexpr uint32_t bar(int n) { return static_cast<uint32_t>(n - 1) * kBar; }

// Channels (0-based) and the programs of the bank, one per instrument.
enum Channel : uint8_t {
    kKick = 0,
    kSnare = 1,
    kHats = 2,
    kBass = 3,
    kPad = 4,
    kLead = 5,
    kArp = 6,
    kBell = 7,
    kSweep = 8,
    kVoice = 15,
};
constexpr uint8_t kVoiceProgram = 9;

// General MIDI drum keys, which the drum patches are tuned for.
constexpr uint8_t kKickKey = 36, kSnareKey = 38, kClosedHat = 42, kOpenHat = 46;

class Score {
public:
    void note(uint8_t ch, uint32_t tick, uint32_t length, uint8_t key, uint8_t velocity) {
        add(ch, tick, 3, 0x90, key, velocity);
        add(ch, tick + length, 0, 0x80, key, 0);
    }
    void control(uint8_t ch, uint32_t tick, uint8_t number, uint8_t value) { add(ch, tick, 2, 0xB0, number, value); }
    void program(uint8_t ch, uint32_t tick, uint8_t program) { add(ch, tick, 1, 0xC0, program, 0); }

    // Controller `number` moving in a straight line from v0 at `from` to v1 at
    // `to`, one value per sixteenth note.
    void ramp(uint8_t ch, uint32_t from, uint32_t to, uint8_t number, int v0, int v1) {
        for (uint32_t t = from; t <= to; t += kSixteenth) {
            const int v = v0 + (v1 - v0) * static_cast<int>(t - from) / static_cast<int>(to - from);
            control(ch, t, number, static_cast<uint8_t>(v));
        }
    }

    // Track 1 holds the tempo and time signature, then one track per used
    // channel. At equal ticks note ends come first, then program changes,
    // controllers and note starts, each kind in the order written.
    MidiFile file() const {
        MidiFile f;
        f.format = 1;
        f.division = kQuarter;
        MidiTrack conductor;
        MidiEvent tempo;
        tempo.status = 0xFF;
        tempo.data1 = kMetaTempo;
        tempo.payload = {uint8_t(kTempo >> 16), uint8_t(kTempo >> 8), uint8_t(kTempo)};
        MidiEvent signature;
        signature.status = 0xFF;
        signature.data1 = kMetaTimeSignature;
        signature.payload = {4, 2, 24, 8};  // 4/4, a click per quarter, 8 32nds per quarter
        conductor.events = {tempo, signature};
        f.tracks.push_back(conductor);
        for (const auto& list : events_) {
            if (list.empty()) continue;
            std::vector<Entry> sorted = list;
            std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
                return a.event.tick != b.event.tick ? a.event.tick < b.event.tick : a.order < b.order;
            });
            MidiTrack track;
            for (const Entry& e : sorted) track.events.push_back(e.event);
            f.tracks.push_back(track);
        }
        return f;
    }

private:
    struct Entry {
        MidiEvent event;
        int order;
    };
    void add(uint8_t ch, uint32_t tick, int order, uint8_t status, uint8_t d1, uint8_t d2) {
        MidiEvent e;
        e.tick = tick;
        e.status = static_cast<uint8_t>(status | ch);
        e.data1 = d1;
        e.data2 = d2;
        events_[ch].push_back({e, order});
    }
    std::array<std::vector<Entry>, 16> events_;
};

// A chord: the bass root, a four-note pad voicing and four arpeggio tones.
struct Chord {
    uint8_t bass;
    std::array<uint8_t, 4> pad;
    std::array<uint8_t, 4> arp;
};

constexpr Chord kDm = {38, {50, 53, 57, 64}, {62, 65, 69, 74}};   // D minor, added 9th
constexpr Chord kDm7 = {38, {50, 53, 57, 60}, {60, 65, 69, 74}};  // D minor 7th
constexpr Chord kBb = {34, {46, 53, 57, 62}, {62, 65, 70, 74}};   // B flat major 7th
constexpr Chord kGm = {31, {46, 53, 55, 62}, {62, 67, 70, 74}};   // G minor 7th
constexpr Chord kA = {33, {45, 52, 57, 61}, {61, 64, 69, 73}};    // A major
constexpr Chord kF = {41, {53, 57, 60, 64}, {60, 65, 69, 72}};    // F major 7th
constexpr Chord kC = {36, {52, 55, 60, 62}, {60, 64, 67, 72}};    // C, added 9th
constexpr Chord kBbAdd9 = {34, {50, 53, 58, 60}, {62, 65, 70, 72}};

using Progression = std::array<Chord, 8>;  // one chord per bar
constexpr Progression kVerseChords = {kDm, kDm, kBb, kBb, kGm, kGm, kA, kA};
constexpr Progression kChorusChords = {kF, kC, kDm7, kBbAdd9, kF, kC, kBb, kA};
constexpr Progression kBreakChordsA = {kBb, kBb, kGm, kGm, kDm, kDm, kC, kC};
constexpr Progression kBreakChordsB = {kBb, kBb, kGm, kGm, kDm, kDm, kA, kA};

// A melody note: start and length in eighths from the phrase's first bar.
struct Tone {
    int start;
    int length;
    uint8_t key;
};

// --- drums -----------------------------------------------------------------

// Half-time groove of the verse: kick on 1, 2-and and 4-and (3-and in every
// second bar), snare on 3, eighth-note hats with an open hat at the end of
// every second bar.
void drumsHalfTime(Score& s, int first, int bars) {
    for (int b = 0; b < bars; ++b) {
        const uint32_t t = bar(first + b);
        const bool second = b % 2 == 1;
        for (int step : {0, 6, second ? 10 : 14})
            s.note(kKick, t + step * kSixteenth, 40, kKickKey, step == 0 ? 112 : 92);
        s.note(kSnare, t + 8 * kSixteenth, 40, kSnareKey, 108);
        for (int e = 0; e < 8; ++e) {
            if (second && e == 7) {
                s.note(kHats, t + e * kEighth, 60, kOpenHat, 84);
            } else {
                s.note(kHats, t + e * kEighth, 20, kClosedHat, e % 2 ? 76 : 58);
            }
        }
    }
}

// Straight groove of the chorus: kick on every beat, snare on 2 and 4,
// closed hats on the beat and open hats between.
void drumsStraight(Score& s, int first, int bars) {
    for (int b = 0; b < bars; ++b) {
        const uint32_t t = bar(first + b);
        for (int q = 0; q < 4; ++q) {
            s.note(kKick, t + q * kQuarter, 40, kKickKey, q == 0 ? 116 : 100);
            if (q % 2) s.note(kSnare, t + q * kQuarter, 40, kSnareKey, 110);
            s.note(kHats, t + q * kQuarter, 20, kClosedHat, 50);
            s.note(kHats, t + q * kQuarter + kEighth, 52, kOpenHat, 80);
        }
    }
}

// A snare run of sixteenths from `fromStep` to the end of the bar, growing
// louder towards the next downbeat.
void snareFill(Score& s, int at, int fromStep) {
    for (int step = fromStep; step < 16; ++step) {
        const int velocity = 64 + (step - fromStep) * 48 / std::max(1, 15 - fromStep);
        s.note(kSnare, bar(at) + step * kSixteenth, 24, kSnareKey, static_cast<uint8_t>(velocity));
    }
}

// The sweep channel: a soft note is a riser over `bars`, a hard one a crash.
void riser(Score& s, int first, int bars) { s.note(kSweep, bar(first), bars * kBar - 8, 60, 1); }
void crash(Score& s, int at, uint8_t velocity = 124) { s.note(kSweep, bar(at), kBar, 60, velocity); }

// --- bass, pad, arpeggio ----------------------------------------------------

// Verse bass: the root held over the first beat and a bit, an octave jump,
// the root again and the fifth leading into the next bar.
void bassVerse(Score& s, int first, const Progression& chords) {
    for (int b = 0; b < 8; ++b) {
        const uint32_t t = bar(first + b);
        const uint8_t r = chords[b].bass;
        s.note(kBass, t, 5 * kSixteenth - 8, r, 104);
        s.note(kBass, t + 6 * kSixteenth, 2 * kSixteenth - 6, r + 12, 88);
        s.note(kBass, t + 8 * kSixteenth, 3 * kSixteenth - 8, r, 100);
        s.note(kBass, t + 11 * kSixteenth, 2 * kSixteenth - 6, r, 84);
        s.note(kBass, t + 14 * kSixteenth, 2 * kSixteenth - 6, r + 7, 90);
    }
}

// Chorus bass: driving eighths on the root with octave jumps.
void bassEighths(Score& s, int first, const Progression& chords, int bars = 8) {
    static const int jump[8] = {0, 0, 12, 0, 0, 0, 12, 0};
    for (int b = 0; b < bars; ++b) {
        for (int e = 0; e < 8; ++e) {
            s.note(kBass, bar(first + b) + e * kEighth, kEighth - 8, chords[b % 8].bass + jump[e], e % 2 ? 86 : 104);
        }
    }
}

// Long bass notes, one per chord change.
void bassHeld(Score& s, int first, const Progression& chords, int barsPerNote) {
    for (int b = 0; b < 8; b += barsPerNote) s.note(kBass, bar(first + b), barsPerNote * kBar - 12, chords[b].bass, 96);
}

// Pad chords; a chord that repeats on the next bar is held through it.
void pad(Score& s, int first, const Progression& chords, int barsPerChord, uint8_t velocity = 90) {
    for (int b = 0; b < 8; b += barsPerChord) {
        for (uint8_t key : chords[b].pad) s.note(kPad, bar(first + b), barsPerChord * kBar - 16, key, velocity);
    }
}

// Eighth-note arpeggio through the chord's four tones.
void arpeggio(Score& s, int first, const Progression& chords, uint8_t soft, uint8_t loud, int bars = 8) {
    static const int order[8] = {0, 1, 2, 3, 2, 1, 2, 3};
    for (int b = 0; b < bars; ++b) {
        for (int e = 0; e < 8; ++e) {
            s.note(kArp, bar(first + b) + e * kEighth, kEighth - 10, chords[b % 8].arp[order[e]], e % 2 ? soft : loud);
        }
    }
}

// --- melodies ---------------------------------------------------------------

void melody(Score& s, uint8_t ch, int first, const std::vector<Tone>& tones, int transpose, uint8_t velocity) {
    for (const Tone& t : tones) {
        s.note(ch, bar(first) + t.start * kEighth, t.length * kEighth - 6, static_cast<uint8_t>(t.key + transpose),
               velocity);
    }
}

// The chorus hook, eight bars over the chorus chords.
const std::vector<Tone> kHook = {
    {0, 2, 69},  {2, 2, 72},  {4, 3, 77},  {7, 1, 76},   // F
    {8, 2, 76},  {10, 1, 74}, {11, 3, 72}, {14, 2, 67},  // C
    {16, 2, 69}, {18, 2, 72}, {20, 3, 74}, {23, 1, 77},  // Dm
    {24, 2, 77}, {26, 1, 74}, {27, 5, 70},               // Bb
    {32, 2, 69}, {34, 2, 72}, {36, 3, 77}, {39, 1, 79},  // F
    {40, 2, 79}, {42, 1, 77}, {43, 3, 76}, {46, 2, 72},  // C
    {48, 2, 74}, {50, 2, 77}, {52, 2, 72}, {54, 2, 74},  // Bb
    {56, 6, 73}, {62, 2, 76},                            // A
};

// The lead's answer over Gm Gm A A, resolving to D at the ending.
const std::vector<Tone> kAnswer = {
    {0, 3, 74},  {3, 1, 72},  {4, 4, 70},   // Gm
    {8, 2, 69},  {10, 2, 70}, {12, 4, 67},  // Gm
    {16, 6, 69}, {22, 2, 64},               // A
    {24, 8, 73},                            // A
};

// The bell's answer to the verse's sung sentence, over Gm Gm A A.
const std::vector<Tone> kBellAnswer = {
    {0, 2, 79},  {2, 2, 82},  {4, 4, 86},   // Gm
    {8, 2, 84},  {10, 2, 82}, {12, 4, 79},  // Gm
    {16, 2, 81}, {18, 2, 85}, {20, 4, 88},  // A
    {24, 3, 85}, {27, 5, 81},               // A
};

// The bell's tune of the breakdown (over Bb Bb Gm Gm Dm Dm C C); the second
// time it ends on C sharp for the A chords.
const std::vector<Tone> kBellTune = {
    {0, 3, 77},  {3, 5, 74},  {8, 4, 72},  {12, 4, 70}, {16, 3, 74}, {19, 5, 70}, {24, 8, 67},
    {32, 3, 69}, {35, 5, 72}, {40, 4, 74}, {44, 4, 77}, {48, 3, 76}, {51, 5, 72}, {56, 8, 67},
};
const std::vector<Tone> kBellTuneToA = {
    {0, 3, 77},  {3, 5, 74},  {8, 4, 72},  {12, 4, 70}, {16, 3, 74}, {19, 5, 70}, {24, 8, 67},
    {32, 3, 69}, {35, 5, 72}, {40, 4, 74}, {44, 4, 77}, {48, 3, 76}, {51, 5, 73}, {56, 8, 69},
};

// Bell accents on the chorus: the top of each chord, one per bar.
void bellAccents(Score& s, int first, int transpose) {
    static const uint8_t tops[8] = {81, 79, 77, 74, 81, 84, 82, 85};
    for (int b = 0; b < 8; ++b) s.note(kBell, bar(first + b), 3 * kQuarter, tops[b] + transpose, 84);
}

// --- the voice --------------------------------------------------------------

// The eleven sung notes of the sentence. For each note: the ticks the speech
// needs after the note-on before it waits for the note-off (or, for "o" and
// "la", before it waits for the next note-on), the ticks it needs after the
// note-off before it waits for the next note-on, and whether it waits for the
// note-off at all. At this tempo a tick lasts almost exactly one engine frame
// (128 samples at 44100 Hz), and a step of the speech lasts 3 frames. For
// example "kwIH": k (13 steps), w (8), ih (6) = 27 steps = 81 ticks; then
// "k" (13) and a pause (5) = 54.
struct Word {
    const char* text;
    uint32_t onset;
    uint32_t after;
    bool waitsForEnd;
};
constexpr std::array<Word, 11> kWords = {{
    {"the", 39, 15, true},
    {"quick", 81, 54, true},
    {"brown", 147, 51, true},
    {"fox", 81, 90, true},
    {"jumps", 51, 108, true},
    {"o-", 36, 0, false},
    {"-ver", 75, 15, true},
    {"the", 39, 15, true},
    {"la-", 60, 0, false},
    {"-zy", 48, 15, true},
    {"dog", 75, 75, true},  // "g", a pause, and the pause of the text's restart
}};
constexpr uint32_t kSpeechMargin = 16;  // ticks of slack on every constraint

// A rhythm for the sentence: start (eighths from the phrase's first bar; the
// first word is a pickup) and length in ticks of each of the eleven notes.
struct Rhythm {
    std::array<int, 11> start;
    std::array<uint32_t, 11> length;
};
// Four bars: the words close together, as spoken.
constexpr Rhythm kVerseRhythm = {{-2, 0, 3, 8, 12, 16, 18, 22, 24, 26, 28},
                                 {80, 110, 230, 120, 90, 100, 200, 80, 110, 80, 240}};
// Eight bars: the long vowels held.
constexpr Rhythm kChorusRhythm = {{-2, 0, 4, 12, 16, 20, 22, 30, 32, 36, 44},
                                  {80, 170, 420, 120, 96, 100, 440, 80, 200, 420, 900}};

struct Sung {
    uint32_t on;
    uint32_t off;
    int word;
};

class Voice {
public:
    void sing(Score& s, int first, const Rhythm& r, const std::array<uint8_t, 11>& keys, uint8_t velocity = 100) {
        for (int w = 0; w < 11; ++w) {
            const uint32_t on =
                static_cast<uint32_t>(static_cast<int>(bar(first)) + r.start[w] * static_cast<int>(kEighth));
            s.note(kVoice, on, r.length[w], keys[w], velocity);
            notes_.push_back({on, on + r.length[w], w});
        }
    }

    // Checks every note against the speech's timing. Returns the problems.
    std::vector<std::string> check() const {
        std::vector<std::string> problems;
        for (size_t i = 0; i < notes_.size(); ++i) {
            const Sung& n = notes_[i];
            const Word& w = kWords[n.word];
            const bool last = i + 1 == notes_.size();
            const uint32_t nextOn = last ? UINT32_MAX : notes_[i + 1].on;
            auto fail = [&](const std::string& what) {
                problems.push_back("sung note " + std::to_string(i) + " (\"" + w.text + "\" at tick " +
                                   std::to_string(n.on) + "): " + what);
            };
            if (w.waitsForEnd) {
                if (n.off - n.on < w.onset + kSpeechMargin) fail("too short for its consonants");
                if (!last && nextOn < n.off + w.after + kSpeechMargin) fail("the next note comes before the word ends");
            } else if (nextOn - n.on < w.onset + kSpeechMargin) {
                fail("the next syllable comes too soon");
            }
            if (!last && nextOn < n.off) fail("overlaps the next note");
        }
        return problems;
    }

private:
    std::vector<Sung> notes_;
};

// The mix: each channel's level (controller 7) at the reference loudness,
// balanced by rendering the song and reading each channel's meter, and a
// level per section in dB on top. The sums of many channels make the peaks,
// and the master has no limiter, so each section is set to peak near -1.4
// dBTP while the song keeps its shape (the intro quietest, the build and the
// final section loudest): the whole reads about -14.35 LUFS. The smooth sounds
// (pad, voice) carry the loudness; the kick, whose low boom adds more to the
// peaks than to the loudness, and the lead stand a little back.
struct Level {
    uint8_t ch, program, volume;
};
constexpr Level kLevels[] = {
    {kKick, 0, 54}, {kSnare, 1, 90}, {kHats, 2, 50}, {kBass, 3, 82},  {kPad, 4, 66},
    {kLead, 5, 37}, {kArp, 6, 50},   {kBell, 7, 45}, {kSweep, 8, 68}, {kVoice, kVoiceProgram, 121},
};

// Controller 7 for channel ch at the reference level moved by dB.
uint8_t volume(uint8_t ch, double dB) {
    for (const Level& l : kLevels) {
        if (l.ch == ch) return static_cast<uint8_t>(std::min(127.0, std::round(l.volume * std::pow(10.0, dB / 20.0))));
    }
    return 0;
}

// Sets every channel's level at bar `at`, except the one given (which the
// section moves itself).
void sectionLevel(Score& s, int at, double dB, int except = -1) {
    for (const Level& l : kLevels) {
        if (l.ch != except) s.control(l.ch, bar(at), 7, volume(l.ch, dB));
    }
}

// --- the sections -----------------------------------------------------------

constexpr double kIntroLevel = 4.5, kVerseLevel = 0.2, kChorusLevel = -0.4, kBreakdownLevel = -0.2, kBuildLevel = 1.65,
                 kFinalLevel = -1.6, kFinalVerseLevel = 0.5, kEndingLevel = 2.9;

void intro(Score& s) {
    sectionLevel(s, 1, kIntroLevel, kPad);
    pad(s, 1, kVerseChords, 2, 80);
    s.ramp(kPad, bar(1), bar(5), 7, volume(kPad, kIntroLevel - 8.0), volume(kPad, kIntroLevel));
    arpeggio(s, 1, kVerseChords, 64, 84);
    s.ramp(kArp, bar(1), bar(9) - kSixteenth, 1, 0, 56);
    for (int b = 5; b <= 8; ++b) {
        for (int e = 0; e < 8; ++e) s.note(kHats, bar(b) + e * kEighth, 20, kClosedHat, e % 2 ? 60 : 42);
    }
    for (int b = 5; b <= 8; ++b) s.note(kBass, bar(b), kBar - 12, kVerseChords[b - 1].bass, 84);
    s.control(kBass, bar(5), 1, 0);
    s.ramp(kBass, bar(5), bar(9) - kSixteenth, 1, 0, 16);
    riser(s, 7, 2);
}

void verse(Score& s, Voice& v) {
    sectionLevel(s, 9, kVerseLevel);
    for (int half = 0; half < 2; ++half) {
        const int first = 9 + 8 * half;
        drumsHalfTime(s, first, 8);
        bassVerse(s, first, kVerseChords);
        pad(s, first, kVerseChords, 2);
        arpeggio(s, first, kVerseChords, 52, 70);
        melody(s, kBell, first + 4, kBellAnswer, 0, 90);
    }
    s.control(kArp, bar(9), 1, 48);
    s.control(kBass, bar(9), 1, 20);
    v.sing(s, 9, kVerseRhythm, {57, 62, 65, 64, 62, 62, 65, 62, 60, 58, 57});
    v.sing(s, 17, kVerseRhythm, {57, 62, 69, 67, 65, 65, 62, 62, 65, 64, 62});
    snareFill(s, 24, 9);
    riser(s, 23, 2);
    crash(s, 9);
}

void chorus(Score& s, Voice& v) {
    sectionLevel(s, 25, kChorusLevel);
    crash(s, 25);
    for (int half = 0; half < 2; ++half) {
        const int first = 25 + 8 * half;
        drumsStraight(s, first, 8);
        bassEighths(s, first, kChorusChords);
        pad(s, first, kChorusChords, 1);
        arpeggio(s, first, kChorusChords, 60, 80);
    }
    s.control(kArp, bar(25), 1, 52);
    melody(s, kLead, 25, kHook, 0, 100);
    bellAccents(s, 25, 0);
    v.sing(s, 33, kChorusRhythm, {60, 65, 69, 67, 65, 64, 62, 62, 65, 69, 67});
    bellAccents(s, 33, 0);
    snareFill(s, 40, 12);
    riser(s, 39, 2);
}

void breakdown(Score& s, Voice& v) {
    sectionLevel(s, 41, kBreakdownLevel);
    sectionLevel(s, 49, kBuildLevel);
    crash(s, 41, 100);
    s.control(kBass, bar(41), 1, 0);
    bassHeld(s, 41, kBreakChordsA, 2);
    pad(s, 41, kBreakChordsA, 2, 100);
    pad(s, 49, kBreakChordsB, 2, 100);
    melody(s, kBell, 41, kBellTune, 0, 84);
    v.sing(s, 41, kChorusRhythm, {58, 62, 65, 62, 62, 65, 62, 58, 57, 62, 60});
    // The build: arpeggio and hats return, the bass opens and drives, the
    // kick counts quarters and the snare rolls into the final section.
    arpeggio(s, 49, kBreakChordsB, 50, 72);
    s.ramp(kArp, bar(49), bar(57) - kSixteenth, 1, 0, 60);
    melody(s, kBell, 49, kBellTuneToA, 12, 70);
    for (int b = 49; b <= 56; ++b) {
        for (int e = 0; e < 8; ++e) s.note(kHats, bar(b) + e * kEighth, 20, kClosedHat, e % 2 ? 70 : 50);
    }
    s.note(kBass, bar(49), 2 * kBar - 12, kBreakChordsB[0].bass, 96);
    s.note(kBass, bar(51), 2 * kBar - 12, kBreakChordsB[2].bass, 96);
    for (int b = 53; b <= 56; ++b) {
        for (int e = 0; e < 8; ++e) {
            s.note(kBass, bar(b) + e * kEighth, kEighth - 8, kBreakChordsB[b - 49].bass + (e == 2 || e == 6 ? 12 : 0),
                   e % 2 ? 80 : 96);
        }
    }
    for (int b = 53; b <= 56; ++b) {
        for (int q = 0; q < 4; ++q)
            s.note(kKick, bar(b) + q * kQuarter, 40, kKickKey, static_cast<uint8_t>(80 + (b - 53) * 10));
    }
    s.ramp(kBass, bar(49), bar(57) - kSixteenth, 1, 0, 24);
    for (int step = 0; step < 32; step += 2) {
        s.note(kSnare, bar(53) + step * kSixteenth, 24, kSnareKey, static_cast<uint8_t>(50 + step));
    }
    for (int step = 0; step < 32; ++step) {
        s.note(kSnare, bar(55) + step * kSixteenth, 24, kSnareKey, static_cast<uint8_t>(70 + step * 46 / 31));
    }
    riser(s, 55, 2);
}

void finale(Score& s, Voice& v) {
    sectionLevel(s, 57, kFinalLevel);
    sectionLevel(s, 73, kFinalVerseLevel);
    crash(s, 57);
    s.control(kBass, bar(57), 1, 24);
    s.control(kArp, bar(57), 1, 56);
    for (int part = 0; part < 2; ++part) {
        const int first = 57 + 8 * part;
        drumsStraight(s, first, 8);
        bassEighths(s, first, kChorusChords);
        pad(s, first, kChorusChords, 1);
        arpeggio(s, first, kChorusChords, 60, 80);
        bellAccents(s, first, 12 * part);
    }
    melody(s, kLead, 57, kHook, 0, 100);
    melody(s, kLead, 65, kHook, 12, 100);
    v.sing(s, 57, kChorusRhythm, {60, 65, 69, 67, 65, 64, 62, 62, 65, 69, 67});
    v.sing(s, 65, kChorusRhythm, {65, 69, 72, 67, 69, 65, 65, 62, 69, 72, 69});
    snareFill(s, 72, 12);
    // The verse's chords once more, driven, with the lead's answer.
    crash(s, 73);
    drumsStraight(s, 73, 8);
    bassEighths(s, 73, kVerseChords);
    pad(s, 73, kVerseChords, 2);
    arpeggio(s, 73, kVerseChords, 60, 80);
    v.sing(s, 73, kVerseRhythm, {57, 62, 69, 67, 65, 65, 62, 62, 65, 64, 62});
    melody(s, kLead, 77, kAnswer, 0, 100);
    melody(s, kBell, 77, kBellAnswer, 0, 80);
    snareFill(s, 80, 8);
    riser(s, 79, 2);
}

void ending(Score& s) {
    sectionLevel(s, 81, kEndingLevel);
    // Controller 2 raises the reverb sends: the last notes ring on in the room.
    for (uint8_t ch : {kPad, kLead, kArp, kBell}) s.ramp(ch, bar(81), bar(83), 2, 0, 16);
    crash(s, 81);
    s.note(kKick, bar(81), 40, kKickKey, 120);
    for (uint8_t key : {50, 53, 57, 64, 69}) s.note(kPad, bar(81), 6 * kBar, key, 100);
    s.ramp(kPad, bar(83), bar(87), 7, volume(kPad, kEndingLevel), volume(kPad, kEndingLevel - 7.0));
    s.note(kBass, bar(81), 3 * kBar, 38, 100);
    s.control(kBass, bar(81), 1, 10);
    s.note(kLead, bar(81), 2 * kBar, 74, 96);
    // The arpeggio slows from eighths to quarters to halves and fades.
    static const std::array<uint8_t, 4> tones = {62, 65, 69, 74};
    for (int e = 0; e < 8; ++e) s.note(kArp, bar(81) + e * kEighth, kEighth - 10, tones[e % 4], 76);
    for (int q = 0; q < 4; ++q) s.note(kArp, bar(82) + q * kQuarter, kQuarter - 16, tones[3 - q], 66);
    for (int h = 0; h < 4; ++h) s.note(kArp, bar(83) + h * 2 * kQuarter, kQuarter, tones[h % 2 ? 1 : 3], 56);
    s.ramp(kArp, bar(81), bar(85), 1, 56, 10);
    s.note(kBell, bar(81), 4 * kQuarter, 86, 90);
    s.note(kBell, bar(83), 4 * kQuarter, 81, 76);
    s.note(kBell, bar(85), 8 * kQuarter, 74, 70);
}

void setUp(Score& s) {
    for (const Level& l : kLevels) s.program(l.ch, 0, l.program);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pianola-compose OUT.mid\n");
        return 2;
    }
    Score score;
    Voice voice;
    setUp(score);
    intro(score);
    verse(score, voice);
    chorus(score, voice);
    breakdown(score, voice);
    finale(score, voice);
    ending(score);
    const std::vector<std::string> problems = voice.check();
    for (const std::string& p : problems) std::fprintf(stderr, "pianola-compose: %s\n", p.c_str());
    if (!problems.empty()) return 1;

    const std::vector<uint8_t> bytes = midiFileWrite(score.file());
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "pianola-compose: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
