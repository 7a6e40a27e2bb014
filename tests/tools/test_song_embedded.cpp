// The song built into the program: its header, global settings and text,
// the sung line on channel 16 and its agreement with the text, the mix of
// the float render (levels, top octave, loudness), every channel heard
// where it plays, and its sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/engine.h"
#include "engine/patch.h"
#include "files/input_file.h"
#include "host/embedded_song.h"
#include "player/player.h"
#include "songs/patch_bank.h"
#include "songs/song_parse.h"
#include "support/band_energy.h"
#include "support/fixtures.h"
#include "support/loudness.h"
#include "tools/lib/song_file.h"

namespace {

const std::string kTool = PIANOLA_TOOL_PATH;
constexpr uint32_t kTempo = 371519;
constexpr double kSamplesPerTick = kTempo * 44100.0 / (128 * 1e6);
const char kText[] = "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";
constexpr int kNotesPerSentence = 11;  // "over" and "lazy" take two notes
constexpr int kVoiceChannel = 15;

std::vector<uint8_t> embeddedImage() { return {embeddedSongData(), embeddedSongData() + embeddedSongSize()}; }

SongData parsedSong() {
    SongData s;
    std::string error;
    EXPECT_TRUE(songParse(embeddedImage(), s, error)) << error;
    return s;
}

std::vector<std::vector<uint8_t>> patchRecords(const SongData& s) {
    std::vector<std::vector<uint8_t>> records;
    std::string error;
    EXPECT_TRUE(patchMapSplit(s.patchMap, records, error)) << error;
    return records;
}

// The program a channel plays (the song sets each channel's once, at tick 0).
int programOf(const ChannelData& c) { return c.programs.empty() ? 0 : c.programs.front().a; }

double dB(double power) { return 10.0 * std::log10(power + 1e-30); }

// The sections of the song's form, by their first bar.
struct Section {
    const char* name;
    int firstBar;
};
constexpr Section kSections[] = {{"intro", 1},      {"verse", 9},  {"chorus", 25},
                                 {"breakdown", 41}, {"final", 57}, {"ending", 81}};
constexpr uint32_t kTicksPerBar = 4 * 128;
constexpr int kRate = 44100;
constexpr uint32_t kChunk = 1024;  // frames per render call, as the tool renders

// The song rendered through the player as the tool renders it (seed 1), with
// 15 seconds after its last event for the reverb to die away, and the frames
// at which the sections and the song's events end.
struct SongRender {
    std::vector<float> samples;
    std::vector<size_t> bounds;  // each section's first frame, then the render's end
    size_t lastEvent = 0;        // frame of the last scheduler step
};

SongRender renderSong() {
    const auto image = embeddedImage();
    BlockRecorder blocks;
    SongRender r;
    if (!openInPlayer(image, kRate)) return r;
    playerPlay(0);
    blocks.start();
    std::vector<float> chunk(2 * kChunk);
    auto render = [&] {
        playerRender(chunk.data(), kChunk, 0);
        r.samples.insert(r.samples.end(), chunk.begin(), chunk.end());
    };
    while (playerIsPlaying()) render();
    for (int i = 0; i < 15 * kRate / static_cast<int>(kChunk); ++i) render();
    for (const Section& section : kSections) {
        const uint32_t tick = static_cast<uint32_t>(section.firstBar - 1) * kTicksPerBar;
        const auto b = std::find_if(blocks.blocks.begin(), blocks.blocks.end(),
                                    [&](const BlockRecorder::Block& b) { return !b.positioning && b.tick >= tick; });
        r.bounds.push_back(b == blocks.blocks.end() ? r.samples.size() / 2 : b->frame);
    }
    r.bounds.push_back(r.samples.size() / 2);
    r.lastEvent = blocks.blocks.empty() ? 0 : blocks.blocks.back().frame;
    return r;
}

double rmsDb(const std::vector<float>& stereo, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = 2 * from; i < 2 * to; ++i) sum += static_cast<double>(stereo[i]) * stereo[i];
    return dB(sum / std::max<size_t>(1, 2 * (to - from)));
}

}  // namespace

TEST(EmbeddedSong, HeaderGlobalsAndText) {
    const SongData s = parsedSong();
    EXPECT_EQ(s.timeDivision, 128u);
    ASSERT_EQ(s.globals.size(), 1u);
    EXPECT_EQ(s.globals[0].tick, 0u);
    EXPECT_EQ(s.globals[0].tempo, kTempo);
    EXPECT_EQ(s.globals[0].numerator, 4);
    EXPECT_EQ(s.globals[0].denominator, 4);
    EXPECT_EQ(s.globals[0].third, 8);
    const std::vector<uint8_t> globals = {0x2A, 0x70, 0x20, 0x3F, 0x64, 0x50, 0x3E, 0x42, 0x00, 0x00, 0x40, 0x00,
                                          0x79, 0x00, 0x00, 0x01, 0x02, 0x5A, 0x20, 0x12, 0x40, 0x54, 0x00};
    EXPECT_EQ(s.globalParams, globals);
    ASSERT_FALSE(s.texts.empty());
    EXPECT_EQ(s.texts[0], kText);
    EXPECT_EQ(s.songLength, songLastTick(s));
    const double seconds = s.songLength * (kTempo * 1e-6 / 128);
    EXPECT_GE(seconds, 120.0);
    EXPECT_LE(seconds, 180.0);
}

// At least nine channels play, each with a patch of its own, and every patch
// turns controller 7 into the channel volume.
TEST(EmbeddedSong, ChannelsHaveTheirOwnPatches) {
    const SongData s = parsedSong();
    const auto records = patchRecords(s);
    std::set<int> programs;
    int used = 0;
    for (const ChannelData& c : s.channels) {
        if (c.notes.empty()) continue;
        ++used;
        ASSERT_EQ(c.programs.size(), 1u);
        EXPECT_EQ(c.programs[0].tick, 0u);
        programs.insert(programOf(c));
        EXPECT_FALSE(c.controllers[6].empty()) << "controller 7 balances every channel";
    }
    EXPECT_GE(used, 9);
    EXPECT_EQ(programs.size(), static_cast<size_t>(used));
    for (size_t p = 0; p < records.size(); ++p) {
        const auto& r = records[p];
        bool volume = false;
        for (size_t i = 0; i < r[kPatchModCountByte]; ++i) {
            const uint8_t* entry = &r[kPatchHeaderBytes + 3 * i];  // source, amount, destination
            volume |= entry[0] == ModController7 && entry[1] == 127 && entry[2] == kVoiceParams + ChannelVolume;
        }
        EXPECT_TRUE(volume) << "program " << p;
    }
}

// Channel 16 sings one word per note: whole sentences of eleven notes, one
// at a time, in a singing range, on a bright unfiltered patch.
TEST(EmbeddedSong, VoiceNotesOnChannel16) {
    const SongData s = parsedSong();
    const auto& notes = s.channels[kVoiceChannel].notes;
    ASSERT_FALSE(notes.empty());
    ASSERT_EQ(notes.size() % 2, 0u);
    for (size_t i = 0; i < notes.size(); i += 2) {
        EXPECT_GT(notes[i].b, 0) << "note " << i / 2 << " starts";
        EXPECT_EQ(notes[i + 1].b, 0) << "note " << i / 2 << " ends before the next starts";
        EXPECT_EQ(notes[i + 1].a, notes[i].a);
        EXPECT_GT(notes[i + 1].tick, notes[i].tick);
        EXPECT_GE(notes[i].a, 55);
        EXPECT_LE(notes[i].a, 76);
    }
    const size_t sung = notes.size() / 2;
    EXPECT_EQ(sung % kNotesPerSentence, 0u);
    EXPECT_GE(sung, 4u * kNotesPerSentence);

    const std::vector<uint8_t> voice = patchRecords(s).at(programOf(s.channels[kVoiceChannel]));
    int saws = 0;
    for (int osc : {VoiceOsc1Mode, VoiceOsc2Mode, VoiceOsc3Mode}) {
        saws += voice[osc + OscParamMode] == OscTriSaw && voice[osc + OscParamColour] <= 8 &&
                voice[osc + OscParamLevel] > 0;
    }
    EXPECT_GE(saws, 2) << "saw excitation";
    EXPECT_EQ(voice[VoiceFilter1Mode], FilterBypass) << "filter 1 bypassed";
    EXPECT_TRUE(voice[VoiceFilterRouting] == RoutingSingle || voice[VoiceFilter2Mode] == FilterBypass)
        << "filter 2 unused or bypassed";
}

// Every note event of channel 16 finds the speech waiting at a mark of the
// text, so no word is cut short or skipped: each note-on meets a "!" and
// each note-off a "_" (or, inside "over" and "lazy", the "!" of the second
// syllable).
TEST(EmbeddedSong, SpeechKeepsStepWithTheVoice) {
    struct Watch {
        uint8_t status = 0;
        int noteOns = 0, noteOffs = 0;
        std::vector<std::string> problems;
    } watch;
    engineSetMidiHook(
        [](void* context, const uint8_t* block) {
            auto& w = *static_cast<Watch*>(context);
            const SpeechSynth& sp = *engineGetSpeechState(&playerInstance().engine);
            int events = 0;
            for (const uint8_t* p = block; *p != 0xFD;) {
                if (*p >= 0x80) w.status = *p++;
                const int length = (w.status & 0xE0) == 0xC0 ? 1 : 2;
                if (w.status == 0x9F || w.status == 0x8F) {
                    const bool on = w.status == 0x9F && p[1] > 0;
                    ++events;
                    (on ? w.noteOns : w.noteOffs)++;
                    const bool waiting = on ? sp.waitNoteStart != 0 : (sp.waitNoteEnd != 0 || sp.waitNoteStart != 0);
                    if (!waiting) {
                        w.problems.push_back(
                            std::string(on ? "note-on " : "note-off ") + std::to_string(on ? w.noteOns : w.noteOffs) +
                            " at tick " + std::to_string(playerInstance().currentTime) + " finds the speech running");
                    }
                }
                p += length;
            }
            if (events > 1) w.problems.push_back("two voice events in one step");
        },
        &watch);
    const auto image = embeddedImage();
    ASSERT_TRUE(openInPlayer(image));
    playerPlay(0);
    std::vector<float> buffer(2 * 4096);
    while (playerIsPlaying()) playerRender(buffer.data(), 4096, 0);
    engineSetMidiHook(nullptr, nullptr);
    const SongData s = parsedSong();
    EXPECT_EQ(static_cast<size_t>(watch.noteOns + watch.noteOffs), s.channels[kVoiceChannel].notes.size());
    EXPECT_TRUE(watch.problems.empty()) << watch.problems.size() << " problems, the first: " << watch.problems.front();
}

// The float render of the tool (default seed): peak below -0.5 dBFS, RMS
// between -20 and -12 dBFS over the whole render, finite throughout.
TEST(EmbeddedSong, MixPeakAndLoudness) {
    const std::string wav = writeTempFile("embedded.wav", {});
    const CommandResult r = runCommand(shellQuote(kTool) + " render -o " + shellQuote(wav) + " --format float");
    ASSERT_EQ(r.status, 0) << r.err;
    int rate = 0;
    const std::vector<float> samples = readWav(wav, &rate);
    ASSERT_EQ(rate, 44100);
    ASSERT_FALSE(samples.empty());
    double peak = 0, sum = 0;
    size_t nonFinite = 0;
    for (float v : samples) {
        if (!std::isfinite(v)) {
            ++nonFinite;
            continue;
        }
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
        sum += static_cast<double>(v) * v;
    }
    EXPECT_EQ(nonFinite, 0u);
    const double peakDb = 20.0 * std::log10(peak), rmsDb = dB(sum / samples.size());
    EXPECT_LT(peakDb, -0.5);
    EXPECT_GT(rmsDb, -20.0);
    EXPECT_LT(rmsDb, -12.0);
    const double seconds = samples.size() / 2.0 / rate;
    EXPECT_GE(seconds, 120.0);
    EXPECT_LE(seconds, 200.0);  // the notes end within 3 minutes; the reverb then dies away
}

// A top octave a listener can live with, at the loudness streaming services
// play at. The band from 12 to 22 kHz holds between -30 and -22 dB of the
// render's energy, and no section more than -18 dB of its own. Integrated
// loudness is -14 LUFS within 1 LU, the true peak at most -1 dBTP, and no
// 400 ms block before the song's last event is near silence (-30 LUFS, some
// 9 LU under the quietest moment of the song). The figures go to the
// output: per section its RMS, band share and loudest 3-second window.
TEST(EmbeddedSong, TopOctaveAndStreamingLoudness) {
    const SongRender r = renderSong();
    ASSERT_EQ(r.bounds.size(), std::size(kSections) + 1);
    ASSERT_GT(r.lastEvent, static_cast<size_t>(120 * kRate));
    const std::vector<BandEnergy> bands = bandEnergies(r.samples, kRate, 12000.0, 22000.0, r.bounds);
    const std::vector<double> shortTerm = loudnessShortTerm(r.samples, kRate);
    const size_t hop = loudnessHopFrames(kRate);  // windows start every hop; short-term ones last 30
    BandEnergy whole;
    std::printf("%-10s %5s %10s %10s %16s\n", "section", "bars", "RMS dBFS", "12-22 kHz", "short-term LUFS");
    for (size_t i = 0; i < std::size(kSections); ++i) {
        const size_t from = r.bounds[i], to = r.bounds[i + 1];
        double loudest = -HUGE_VAL;
        for (size_t w = from / hop; w < shortTerm.size() && (w + 30) * hop <= to; ++w) {
            loudest = std::max(loudest, shortTerm[w]);
        }
        std::printf("%-10s %5d %10.2f %10.2f %16.2f\n", kSections[i].name, kSections[i].firstBar,
                    rmsDb(r.samples, from, to), bandShareDb(bands[i]), loudest);
        EXPECT_LE(bandShareDb(bands[i]), -18.0) << kSections[i].name;
        whole.band += bands[i].band;
        whole.total += bands[i].total;
    }
    const double integrated = loudnessIntegrated(r.samples, kRate), truePeak = truePeakDb(r.samples);
    const std::vector<double> blocks = loudnessWindows(r.samples, kRate, 4);
    double quietest = HUGE_VAL;
    for (size_t w = 0; (w + 4) * hop <= r.lastEvent; ++w) quietest = std::min(quietest, loudnessOf(blocks[w]));
    std::printf("whole: 12-22 kHz %.2f dB, %.2f LUFS integrated, true peak %.2f dBTP, quietest block %.2f LUFS\n",
                bandShareDb(whole), integrated, truePeak, quietest);
    EXPECT_GE(bandShareDb(whole), -30.0);
    EXPECT_LE(bandShareDb(whole), -22.0);
    EXPECT_NEAR(integrated, -14.0, 1.0);
    EXPECT_LE(truePeak, -1.0);
    EXPECT_GT(quietest, -30.0) << "a silent gap";
}

// Every channel is heard in every passage where it plays: its level meter
// (mean square of the channel's signal after its effects, per frame),
// averaged over each four-bar passage in which one of its notes starts, is
// well above silence, and after its fader it holds a fair share of the
// master's level over the passage (no more than 30 dB below it; the
// quietest, a single kick in the ending's first four bars, is about 24 dB
// below).
TEST(EmbeddedSong, EveryChannelIsHeardWhereItPlays) {
    const SongData s = parsedSong();
    constexpr uint32_t kPassage = 4 * 512;  // ticks
    const uint32_t passages = s.songLength / kPassage + 1;
    std::vector<std::set<uint32_t>> plays(16);
    for (int ch = 0; ch < 16; ++ch) {
        for (const ChannelEvent& n : s.channels[ch].notes) {
            if (n.b > 0) plays[ch].insert(n.tick / kPassage);
        }
    }
    const auto image = embeddedImage();
    ASSERT_TRUE(openInPlayer(image));
    playerPlay(0);
    SynthEngine& engine = playerInstance().engine;
    engineSetMeterMode(&engine, 1);  // playerPlay re-initialised the engine
    const uint32_t frame = engineGetFrameSize(&engine);
    std::vector<float> buffer(2 * frame);
    std::vector<std::vector<double>> level(16, std::vector<double>(passages, 0.0));
    std::vector<std::vector<double>> faded(16, std::vector<double>(passages, 0.0));
    std::vector<double> master(passages, 0.0);
    std::vector<uint32_t> frames(passages, 0);
    for (uint64_t at = 0;; at += frame) {
        const uint32_t passage = static_cast<uint32_t>(at / kSamplesPerTick / kPassage);
        if (passage >= passages) break;
        playerRender(buffer.data(), frame, 0);
        ++frames[passage];
        for (int ch = 0; ch < 16; ++ch) {
            float left, right;
            engineGetChannelLevel(&engine, ch, &left, &right);
            const double gain = engine.channels[ch].outputGain;
            level[ch][passage] += 0.5 * (left + right);
            faded[ch][passage] += 0.5 * (left + right) * gain * gain;
        }
        float left, right;
        engineGetMasterLevel(&engine, &left, &right);
        master[passage] += 0.5 * (left + right);
    }
    for (int ch = 0; ch < 16; ++ch) {
        for (uint32_t p : plays[ch]) {
            const double meanSquare = level[ch][p] / std::max(1u, frames[p]);
            EXPECT_GT(dB(meanSquare), -50.0) << "channel " << ch + 1 << ", bars " << p * 4 + 1 << " to " << p * 4 + 4;
            EXPECT_GT(dB(faded[ch][p]) - dB(master[p]), -30.0)
                << "channel " << ch + 1 << " in the mix, bars " << p * 4 + 1 << " to " << p * 4 + 4;
        }
    }
}

// The image comes back byte for byte through the tool's decompile and
// compile, and it is what the sources in assets/ compile to.
TEST(EmbeddedSong, RoundTripsAndMatchesItsSources) {
    const auto image = embeddedImage();
    const auto dir =
        std::filesystem::temp_directory_path() / "pianola-tests" / (std::to_string(::getpid()) + "-embedded");
    std::filesystem::remove_all(dir);
    const CommandResult d = runCommand(shellQuote(kTool) + " decompile -o " + shellQuote(dir.string()));
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string out = writeTempFile("embedded-again.bin", {});
    const CommandResult c = runCommand(shellQuote(kTool) + " compile " + shellQuote((dir / "score.mid").string()) +
                                       " " + shellQuote((dir / "bank.toml").string()) + " -o " + shellQuote(out));
    ASSERT_EQ(c.status, 0) << c.err;
    std::vector<uint8_t> back;
    std::string error;
    ASSERT_TRUE(inputRead(out, kSongImageInput, back, error)) << error;
    EXPECT_EQ(back, image);

    // The score the build composed (next to the tool) with the bank in assets/.
    const auto score = std::filesystem::path(kTool).parent_path() / "song" / "score.mid";
    const std::string fromSources = writeTempFile("embedded-sources.bin", {});
    const CommandResult f = runCommand(shellQuote(kTool) + " compile " + shellQuote(score.string()) + " " +
                                       shellQuote(std::string(PIANOLA_SOURCE_DIR) + "/assets/song/bank.toml") + " -o " +
                                       shellQuote(fromSources));
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "") << "no warnings";
    ASSERT_TRUE(inputRead(fromSources, kSongImageInput, back, error)) << error;
    EXPECT_EQ(back, image);
}
