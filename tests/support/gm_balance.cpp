/*
 * Measures how one MIDI score sounds through two synthesizers and builds the scores to measure. A
 * score is cut at a tick, split into one variant per sounding channel or drum group, and written
 * as MIDI bytes that both renderers read. FluidSynth runs in child processes on other threads,
 * while Pianola renders one score after another on the calling thread through shared player state.
 * Both results become interleaved stereo of equal frame count, so energies, peaks and bands
 * compare directly. A failed FluidSynth run turns into silence, which callers recognise by its
 * zero energy.
 */
#include "support/gm_balance.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>

#include "player/playback.h"
#include "player/player.h"
#include "songs/gm_bank.h"
#include "songs/gm_score.h"
#include "support/band_energy.h"
#include "support/fixtures.h"
#include "support/loudness.h"
#include "support/temp_files.h"

namespace {

// The fluidsynth command line spells out the same rate, so the two must change together; frame
// counts, loudness windows and band edges all rest on it.
constexpr int kRate = 44100;
// A thousandth of the energy of the whole.
constexpr double kInaudibleDb = -30.0;

// The tick that the score's tempo map reaches at `seconds`.
uint64_t tickAt(const MidiFile& score, double seconds) {
    // Without a tempo event a MIDI file runs at 500000 us per quarter; an event at tick 0 replaces
    // this entry. The map sorts tempos gathered from all tracks by tick.
    std::map<uint64_t, uint32_t> tempos{{0, 500000}};
    for (const MidiTrack& t : score.tracks)
        for (const MidiEvent& e : t.events)
            if (e.isMeta() && e.data1 == kMetaTempo && e.payload.size() == 3)
                tempos[e.tick] = uint32_t(e.payload[0]) << 16 | uint32_t(e.payload[1]) << 8 | e.payload[2];
    double at = 0;
    auto it = tempos.begin();
    while (true) {
        const auto next = std::next(it);
        const double perTick = it->second * 1e-6 / score.division;
        // The last tempo holds forever, so its infinite span ends the loop. With 480 ticks per
        // quarter and no tempo change, a tick lasts 1/960 s and 36 s gives tick 34560.
        const double span = next == tempos.end() ? HUGE_VAL : (next->first - it->first) * perTick;
        if (at + span >= seconds) return it->first + static_cast<uint64_t>((seconds - at) / perTick);
        at += span;
        it = next;
    }
}

bool isNote(const MidiEvent& e) { return e.kind() == 0x80 || e.kind() == 0x90; }

// The score up to `end`, with the notes that `keep` accepts; the notes
// still held at `end` end there, so that the renderer has an end to reach.
template <typename Keep>
MidiFile variant(const MidiFile& score, uint64_t end, Keep keep) {
    // Events that are not notes stay in every variant, so a part rendered alone keeps the tempo,
    // programs and controllers it has in the mix.
    MidiFile v;
    v.format = score.format, v.division = score.division;
    for (const MidiTrack& t : score.tracks) {
        MidiTrack out;
        std::array<std::array<int, 128>, 16> held{};
        for (const MidiEvent& e : t.events) {
            // The track's own end marker is dropped because a new one is written at the cut, after
            // the added note-offs.
            if (e.tick >= end || (e.isMeta() && e.data1 == kMetaEndOfTrack)) continue;
            if (isNote(e) && !keep(e)) continue;
            // A note-on with velocity 0 counts as a release, as MIDI defines it. A key struck
            // twice and not released holds a count of 2 and gets two note-offs at the cut.
            if (isNote(e)) held[e.channel()][e.data1 & 127] += e.kind() == 0x90 && e.data2 > 0 ? 1 : -1;
            out.events.push_back(e);
        }
        for (uint8_t ch = 0; ch < 16; ++ch)
            for (uint8_t key = 0; key < 128; ++key)
                for (int n = 0; n < held[ch][key]; ++n) {
                    MidiEvent off;
                    off.tick = end, off.status = static_cast<uint8_t>(0x80 | ch), off.data1 = key;
                    out.events.push_back(off);
                }
        MidiEvent eot;
        eot.tick = end, eot.status = 0xFF, eot.data1 = kMetaEndOfTrack;
        out.events.push_back(eot);
        v.tracks.push_back(std::move(out));
    }
    return v;
}

// Pads with silence or cuts to exactly `frames` stereo frames. An empty input comes out as pure
// silence of that length.
std::vector<float> fitted(std::vector<float> s, size_t frames) {
    s.resize(2 * frames, 0.0f);
    return s;
}

// Renders through temporary files named after `tag`, so calls that overlap need different tags.
// The time limit keeps a stuck process from blocking the caller for good, and a nonzero exit
// status gives silence.
std::vector<float> renderFluid(const MidiFile& score, const std::string& tag, size_t frames) {
    const std::string mid = writeTempFile("balance-" + tag + ".mid", midiFileWrite(score));
    // The same path with its last four characters, ".mid", replaced.
    const std::string wav = mid.substr(0, mid.size() - 4) + ".wav";
    const int status = std::system(("timeout 300 fluidsynth -ni -q -r 44100 -O float -F " + shellQuote(wav) + " " +
                                    shellQuote(kFluidSoundFont) + " " + shellQuote(mid) + " >/dev/null 2>&1")
                                       .c_str());
    std::vector<float> s = status == 0 ? readWav(wav) : std::vector<float>{};
    unlink(mid.c_str());
    unlink(wav.c_str());
    return fitted(std::move(s), frames);
}

}  // namespace

std::vector<float> balanceRenderPianola(const MidiFile& score, size_t frames, std::string& error) {
    std::vector<uint8_t> image;
    std::vector<std::string> errors, warnings;
    if (!compileGmSong(midiFileWrite(score), "score", image, errors, warnings)) {
        error = errors.empty() ? "compile failed" : errors.front();
        return {};
    }
    // A fixed seed keeps repeated renders of one score comparable.
    SeedSequence seq{1};
    // Stays in scope until the last block is rendered, since the player reads the opened song.
    const LoadedSong song{image, "score"};
    if (!playbackOpen(song, kRate, 1000, &seq, error)) return {};
    playerPlay(0);
    std::vector<float> out(2 * frames, 0.0f);
    for (size_t at = 0; at < frames;) {
        const size_t n = std::min<size_t>(1024, frames - at);
        // Samples are interleaved, so frame `at` starts at float 2 * at. The last block is shorter
        // when `frames` is not a multiple of 1024.
        playerRender(out.data() + 2 * at, static_cast<int32_t>(n), 0);
        at += n;
    }
    return out;
}

namespace {

// Sums the mean squares of the K-weighted 100 ms hops, leaving out a last incomplete hop. The
// scale is arbitrary, so the result only has meaning as a ratio between renders of equal length.
double weightedEnergy(const std::vector<float>& s) {
    double sum = 0;
    for (double w : loudnessWindows(s, kRate, 1)) sum += w;
    return sum;
}

// The highest sample magnitude over both channels; the floor turns silence into -180 dB instead of
// minus infinity.
double peakDb(const std::vector<float>& s) {
    float peak = 0;
    for (float x : s) peak = std::max(peak, std::fabs(x));
    return 20.0 * std::log10(std::max(peak, 1e-9f));
}

// The octave bands' shares of a render's energy, from one mean spectrum.
std::array<double, kBalanceBands> bandProfile(const std::vector<float>& s) {
    const std::vector<double> spectrum = meanPowerSpectrum(s, 0, s.size() / 2);
    // The bins run from 0 Hz to half the sample rate inclusive, hence the minus one: 2049 bins
    // would lie 44100 / 4096 = 10.77 Hz apart.
    const double binHz = static_cast<double>(kRate) / (2 * (spectrum.size() - 1));
    double total = 1e-30;
    for (double p : spectrum) total += p;
    std::array<double, kBalanceBands> bands{};
    for (size_t b = 0; b < kBalanceBands; ++b) {
        const double fc = kBalanceBandCentres[b];
        // The tiny start value keeps the logarithm finite for a band without energy.
        double band = 1e-30;
        for (size_t k = 0; k < spectrum.size(); ++k)
            if (k * binHz >= fc / M_SQRT2 && k * binHz < fc * M_SQRT2) band += spectrum[k];
        bands[b] = 10.0 * std::log10(band / total);
    }
    return bands;
}

// A quarter of the whole gives -6.02 dB. The floor covers a silent part; `whole` must be above
// zero.
double shareDb(double part, double whole) { return 10.0 * std::log10(std::max(part, 1e-30) / whole); }

// One score to render alone; `kit` decides which list of the report its result joins.
struct Part {
    std::string name;
    bool kit;
    MidiFile score;
};

}  // namespace

// The soundfont must be readable and the shell must find the program; both are needed for a
// reference render.
bool balanceReferenceAvailable() {
    return access(kFluidSoundFont, R_OK) == 0 && std::system("command -v fluidsynth >/dev/null 2>&1") == 0;
}

BalanceReport balanceMeasure(const MidiFile& score, const std::string& name, double seconds, std::string& error) {
    const uint64_t end = tickAt(score, seconds);
    const size_t frames = static_cast<size_t>(seconds * kRate);

    // The parts: every channel with notes, and each kit piece of channel 10.
    std::array<int, 16> program{};
    std::array<bool, 16> played{};
    std::array<bool, kDrumGroups> pieces{};
    for (const MidiTrack& t : score.tracks)
        for (const MidiEvent& e : t.events) {
            // Leaving the track here relies on its events being in tick order.
            if (e.tick >= end) break;
            // The label takes the last program set before the channel's first note; later changes
            // do not rename the part.
            if (e.kind() == 0xC0 && !played[e.channel()]) program[e.channel()] = e.data1;
            if (e.kind() != 0x90 || e.data2 == 0) continue;
            played[e.channel()] = true;
            // Channels count from 0 here, so 9 is MIDI channel 10. It yields a part for the whole
            // kit and one for each group struck.
            if (e.channel() == 9) pieces[static_cast<size_t>(gmDrumGroupOf(e.data1))] = true;
        }
    std::vector<Part> parts;
    for (int ch = 0; ch < 16; ++ch) {
        if (!played[static_cast<size_t>(ch)]) continue;
        const std::string label = "ch " + std::to_string(ch + 1) + " (" +
                                  (ch == 9 ? "drums" : gmProgramName(program[static_cast<size_t>(ch)])) + ")";
        parts.push_back({label, false, variant(score, end, [ch](const MidiEvent& e) { return e.channel() == ch; })});
    }
    for (int g = 0; g < kDrumGroups; ++g) {
        if (!pieces[static_cast<size_t>(g)]) continue;
        const auto group = static_cast<DrumGroup>(g);
        parts.push_back(
            {std::string("kit: ") + gmDrumGroupName(group), true, variant(score, end, [group](const MidiEvent& e) {
                 return e.channel() == 9 && gmDrumGroupOf(e.data1) == group;
             })});
    }
    const MidiFile mix = variant(score, end, [](const MidiEvent&) { return true; });

    // FluidSynth renders in processes of its own meanwhile.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(std::hash<std::string>{}(name));
    // The tasks hold references to `mix`, `tag`, `parts` and `frames`, so `parts` must not change
    // from here on. A future from std::async waits in its destructor, so even an early return lets
    // the tasks finish before those locals go.
    auto fluidMix = std::async(std::launch::async, [&] { return renderFluid(mix, tag + "-mix", frames); });
    std::vector<std::future<std::vector<float>>> fluidParts;
    for (size_t i = 0; i < parts.size(); ++i)
        fluidParts.push_back(std::async(
            std::launch::async, [&, i] { return renderFluid(parts[i].score, tag + "-" + std::to_string(i), frames); }));

    BalanceReport r;
    const std::vector<float> pMix = balanceRenderPianola(mix, frames, error);
    if (pMix.empty()) return r;
    const std::vector<float> fMix = fluidMix.get();
    const double pTotal = weightedEnergy(pMix), fTotal = weightedEnergy(fMix);
    // A failed FluidSynth run arrives here as silence, and its zero total could not serve as the
    // divisor of the shares.
    if (!(fTotal > 0)) {
        error = "FluidSynth rendered nothing";
        return r;
    }
    r.pianolaLufs = loudnessIntegrated(pMix, kRate);
    r.fluidLufs = loudnessIntegrated(fMix, kRate);
    for (int b = 0; b < kBalanceBands; ++b) {
        const double fc = kBalanceBandCentres[static_cast<size_t>(b)];
        // One stretch covering the whole render, so the first result is the one wanted.
        const std::vector<size_t> bounds = {0, frames};
        r.pianolaBands[static_cast<size_t>(b)] =
            bandShareDb(bandEnergies(pMix, kRate, fc / M_SQRT2, fc * M_SQRT2, bounds)[0]);
        r.fluidBands[static_cast<size_t>(b)] =
            bandShareDb(bandEnergies(fMix, kRate, fc / M_SQRT2, fc * M_SQRT2, bounds)[0]);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<float> p = balanceRenderPianola(parts[i].score, frames, error);
        if (p.empty()) return r;
        const std::vector<float> f = fluidParts[i].get();
        BalancePart part{parts[i].name,
                         shareDb(weightedEnergy(f), fTotal),
                         shareDb(weightedEnergy(p), pTotal),
                         peakDb(p),
                         bandProfile(f),
                         bandProfile(p)};
        // Left out only when both sides are below the limit: shares of -35 and -28 dB stay,
        // because one renderer makes the part audible.
        if (std::max(part.fluidDb, part.pianolaDb) < kInaudibleDb) continue;
        (parts[i].kit ? r.kit : r.channels).push_back(part);
    }
    // Set last, so that every early return leaves the name empty as the sign of failure.
    r.name = name;
    return r;
}

// Differences of +1.5, -2 and +2 dB return -2 with the second part's name, since a tie keeps the
// earlier one. With no parts or no difference the result is 0 and `which` is left untouched.
double balanceLargest(const std::vector<BalancePart>& parts, std::string* which) {
    double largest = 0;
    for (const BalancePart& p : parts) {
        const double d = p.pianolaDb - p.fluidDb;
        if (std::fabs(d) <= std::fabs(largest)) continue;
        largest = d;
        if (which) *which = p.name;
    }
    return largest;
}

double balanceLargestBand(const BalanceReport& r, double* centre) {
    double largest = 0;
    for (size_t b = 0; b < kBalanceBands; ++b) {
        // A band nearly empty in both mixes could show a large difference in dB that nobody would
        // hear.
        if (std::max(r.pianolaBands[b], r.fluidBands[b]) < kInaudibleDb) continue;
        const double d = r.pianolaBands[b] - r.fluidBands[b];
        if (std::fabs(d) <= std::fabs(largest)) continue;
        largest = d;
        if (centre) *centre = kBalanceBandCentres[b];
    }
    return largest;
}

namespace {

MidiEvent event(uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
    MidiEvent e;
    e.tick = tick, e.status = status, e.data1 = d1, e.data2 = d2;
    return e;
}

// Appends the on and off events together, so a track's ticks may run out of order until scoreOf
// sorts them.
void note(MidiTrack& t, uint64_t tick, uint64_t length, uint8_t channel, uint8_t key, uint8_t velocity) {
    t.events.push_back(event(tick, static_cast<uint8_t>(0x90 | channel), key, velocity));
    t.events.push_back(event(tick + length, static_cast<uint8_t>(0x80 | channel), key, 0));
}

// Finishes the tracks: 480 ticks per quarter and no tempo event, so 120 bpm and 960 ticks per
// second. The stable sort keeps insertion order within a tick, so programs and controllers added
// first still precede the notes at tick 0.
MidiFile scoreOf(std::vector<MidiTrack> tracks) {
    MidiFile f;
    f.format = 1, f.division = 480;
    for (MidiTrack& t : tracks) {
        std::stable_sort(t.events.begin(), t.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
        MidiEvent eot;
        eot.tick = t.events.empty() ? 0 : t.events.back().tick;
        eot.status = 0xFF, eot.data1 = kMetaEndOfTrack;
        t.events.push_back(eot);
    }
    f.tracks = std::move(tracks);
    return f;
}

// Where a family's instruments are written (GM notes are sounding pitch).
uint8_t familyRoot(int family) {
    static const uint8_t roots[16] = {60, 72, 60, 52, 36, 55, 60, 55, 60, 72, 67, 60, 60, 60, 60, 60};
    return roots[family & 15];
}

}  // namespace

MidiFile balanceFamilyScore(int family) {
    // Two bars at 120 bpm of each program of the family in turn, then all
    // eight together: a broken chord, then the chord held.
    std::vector<MidiTrack> tracks(8);
    const uint8_t root = familyRoot(family);
    for (int k = 0; k < 8; ++k) {
        MidiTrack& t = tracks[static_cast<size_t>(k)];
        const uint8_t ch = static_cast<uint8_t>(k < 7 ? k : 10);  // channel 10 is the drums'
        t.events.push_back(event(0, static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(family * 8 + k), 0));
        const uint64_t bar = 4 * 480;
        // Program k starts at bar 2k, so the last one starts at bar 14, and the shared passage
        // starts at bar 16, tick 30720.
        for (const uint64_t start : {static_cast<uint64_t>(k) * 2 * bar, 16 * bar}) {
            int i = 0;
            // Quarters of 470 ticks leave a gap of 10 before the next strike. A root of 60 plays
            // 60, 64, 67, 72, 67, 64, 60, 67.
            for (const int step : {0, 4, 7, 12, 7, 4, 0, 7}) note(t, start + i++ * 480, 470, ch, root + step, 96);
        }
    }
    return scoreOf(std::move(tracks));
}

MidiFile balanceDrumScore() {
    // Eight bars of a rock groove with fills, a bass line and a piano.
    std::vector<MidiTrack> tracks(3);
    MidiTrack &drums = tracks[0], &bass = tracks[1], &piano = tracks[2];
    bass.events.push_back(event(0, 0xC0, 33, 0));
    piano.events.push_back(event(0, 0xC1, 0, 0));
    for (uint64_t bar = 0; bar < 8; ++bar) {
        const uint64_t b = bar * 1920;
        // Eighths with accents on the beat; in every second bar key 46 takes the place of 42 on
        // the last eighth.
        for (int e = 0; e < 8; ++e) note(drums, b + e * 240, 100, 9, e == 7 && bar % 2 ? 46 : 42, e % 2 ? 70 : 90);
        for (const uint64_t k : {0, 960, 1200}) note(drums, b + k, 100, 9, 36, 110);
        for (const uint64_t s : {480, 1440}) note(drums, b + s, 100, 9, bar == 3 ? 39 : 38, 100);
        if (bar % 4 == 0) note(drums, b, 400, 9, 49, 100);
        // The second half of the piece adds keys 51 and 56, so that more groups have a share to
        // measure.
        if (bar >= 4) note(drums, b + 1680, 100, 9, 51, 90), note(drums, b + 720, 100, 9, 56, 80);
        if (bar == 7) note(drums, b + 1440, 100, 9, 45, 100), note(drums, b + 1680, 100, 9, 48, 100);
        for (int q = 0; q < 4; ++q) note(bass, b + q * 480, 440, 0, q % 2 ? 43 : 36, 100);
        for (const uint8_t n : {60, 64, 67}) note(piano, b, 1800, 1, n, 80);
    }
    return scoreOf(std::move(tracks));
}

MidiFile balanceSoloScore(int program) {
    // At full velocity, volume and expression, which every mapping of GM
    // dynamics leaves at full scale: a broken chord, then the chord held.
    std::vector<MidiTrack> tracks(1);
    MidiTrack& t = tracks[0];
    t.events.push_back(event(0, 0xB0, 7, 127));
    t.events.push_back(event(0, 0xB0, 11, 127));
    t.events.push_back(event(0, 0xC0, static_cast<uint8_t>(program), 0));
    // Eight programs make a family, so the shift turns program 33 into family 4 with root 36.
    const uint8_t root = familyRoot(program >> 3);
    int i = 0;
    for (const int step : {0, 4, 7, 12, 7, 4, 0, 7}) note(t, i++ * 480, 470, 0, root + step, 127);
    // The chord starts at tick 3840, after the eight quarters, and ends at 7670, just under 8 s.
    for (const int step : {0, 4, 7}) note(t, 8 * 480, 2 * 1920 - 10, 0, root + step, 127);
    return scoreOf(std::move(tracks));
}

MidiFile balanceDrumGroupScore(int group) {
    // Each of the group's notes in turn, eighths at full velocity.
    std::vector<MidiTrack> tracks(1);
    std::vector<uint8_t> notes;
    for (int n = 27; n < 88; ++n)
        if (static_cast<int>(gmDrumGroupOf(static_cast<uint8_t>(n))) == group) notes.push_back(static_cast<uint8_t>(n));
    tracks[0].events.push_back(event(0, 0xB9, 7, 127));
    // Sixteen eighths last 4 s and cycle through the keys, so three keys sound as first, second,
    // third, first. The group must own at least one key from 27 to 87, because the modulo divides
    // by their count.
    for (int i = 0; i < 16; ++i) note(tracks[0], i * 240, 120, 9, notes[static_cast<size_t>(i) % notes.size()], 127);
    return scoreOf(std::move(tracks));
}

// The file tag is the same for every call in a process, so calls must follow one another.
BalancePart balanceSolo(const MidiFile& score, const std::string& name, double seconds, std::string& error) {
    const size_t frames = static_cast<size_t>(seconds * kRate);
    const std::string tag = std::to_string(getpid()) + "-solo";
    auto fluid = std::async(std::launch::async, [&] { return renderFluid(score, tag, frames); });
    const std::vector<float> p = balanceRenderPianola(score, frames, error);
    const std::vector<float> f = fluid.get();
    const double fEnergy = weightedEnergy(f);
    if (p.empty() || !(fEnergy > 0)) {
        // An error from the Pianola side is kept, since it says more than the general message.
        if (error.empty()) error = "FluidSynth rendered nothing";
        return {};
    }
    // FluidSynth is the reference at 0 dB, so Pianola's value is directly its level difference.
    return {name, 0.0, shareDb(weightedEnergy(p), fEnergy), peakDb(p), bandProfile(f), bandProfile(p)};
}
