#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "engine/patch.h"
#include "support/fixtures.h"

namespace {

std::vector<uint8_t> patch(uint8_t polyphony, std::vector<std::array<uint8_t, 3>> mods = {}) {
    std::vector<uint8_t> r = fixturePatchRecord();
    r[kPatchPolyphonyByte] = polyphony;
    r[kPatchModCountByte] = static_cast<uint8_t>(mods.size());
    for (const auto& m : mods) r.insert(r.end(), m.begin(), m.end());
    return r;
}

struct MidiFixture {
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
    std::vector<uint8_t> map;
    explicit MidiFixture(std::vector<std::vector<uint8_t>> patches = {patch(64), patch(1)}) {
        map = patchMapBuild(patches);
        engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), 44100);
    }
    void send(std::vector<uint8_t> bytes) {
        bytes.push_back(0xFD);
        engineProcessMidi(e.get(), bytes.data());
    }
    int voicesOn(int ch) const {
        int n = 0;
        for (int v = 0; v < kVoices; ++v) n += e->voiceChannel[v] == ch;
        return n;
    }
};

}  // namespace

TEST(Midi, RunningStatusWithinAndAcrossBlocks) {
    MidiFixture f;
    f.send({0x90, 0x3C, 0x64, 0x3E, 0x64});
    EXPECT_EQ(f.e->voiceChannel[0], 0);
    EXPECT_EQ(f.e->voices[0].note, 60);
    EXPECT_EQ(f.e->voices[1].note, 62);
    f.send({0x3C, 0x64});  // continues the previous block's note-on status
    EXPECT_EQ(f.voicesOn(0), 3);
    f.send({0x90, 0x3C, 0x00});
    EXPECT_EQ(f.e->voices[0].gate, 0);  // the lower-numbered of two equal notes
    EXPECT_EQ(f.e->voices[2].gate, 1);

    MidiFixture fresh;
    fresh.send({0x3C, 0x64});  // data with no status since initialisation
    EXPECT_EQ(fresh.voicesOn(0), 0);
}

TEST(Midi, EveryKindConsumesItsDataBytes) {
    MidiFixture f;
    // Pressure, pitch bend and a system status with stray data, then a note.
    f.send({0xA0, 0x3C, 0x10, 0xD0, 0x20, 0xE0, 0x00, 0x40, 0xF8, 0x11, 0x22, 0x91, 0x30, 0x64});
    EXPECT_EQ(f.voicesOn(1), 1);
    EXPECT_EQ(f.voicesOn(0), 0);
    // A message cut short by the end byte ends the block there.
    f.send({0x92, 0x30});
    EXPECT_EQ(f.voicesOn(2), 0);
    EXPECT_EQ(f.e->runningStatus, 0x92);
    // 0xFF resets the whole engine, running status included.
    f.send({0xFF, 0x30, 0x64});
    EXPECT_EQ(f.voicesOn(1), 0);
    EXPECT_EQ(f.e->runningStatus, 0);
}

TEST(Midi, PolyphonyLimitAndStealing) {
    MidiFixture f;
    f.send({0xC1, 0x01});  // channel 1 plays the patch with polyphony 1
    f.send({0x91, 0x30, 0x64, 0x32, 0x64});
    EXPECT_EQ(f.voicesOn(1), 1);
    EXPECT_EQ(f.e->voices[0].note, 50);

    // All 64 voices gated: a new note takes the one allocated longest ago.
    MidiFixture g;
    for (int i = 0; i < 64; ++i) g.send({static_cast<uint8_t>(0x90 | (i % 2 ? 2 : 0)), static_cast<uint8_t>(i), 0x64});
    g.send({0x93, 0x70, 0x64});
    EXPECT_EQ(g.e->voiceChannel[0], 3);
    EXPECT_EQ(g.e->voices[0].note, 0x70);
    // With a released voice about, that one goes first, whatever its channel.
    g.send({0x92, 0x05, 0x00});
    g.send({0x94, 0x71, 0x64});
    EXPECT_EQ(g.e->voiceChannel[5], 4);
    // At its limit a channel steals its own oldest voice.
    g.send({0xC5, 0x01, 0x95, 0x10, 0x64, 0x11, 0x64});
    EXPECT_EQ(g.voicesOn(5), 1);
}

TEST(Midi, ProgramChangesAndControllers) {
    MidiFixture f;
    f.send({0x90, 0x3C, 0x64, 0x93, 0x3C, 0x64, 0xB0, 0x01, 0x50});
    EXPECT_EQ(f.e->midi[0].controller[0], 0x50);
    f.send({0xC0, 0x00});  // the same program: no voice cut, controllers 1..6 reset
    EXPECT_EQ(f.voicesOn(0), 1);
    EXPECT_EQ(f.e->midi[0].controller[0], 0);
    EXPECT_EQ(f.e->midi[0].controller[6], 127);
    f.send({0xB0, 0x40, 0x7F});  // sustain pedal: no effect
    EXPECT_EQ(f.voicesOn(0), 1);
    f.send({0xB3, 0x78, 0x00});  // all sound off on channel 3 only
    EXPECT_EQ(f.voicesOn(3), 0);
    EXPECT_EQ(f.voicesOn(0), 1);
    f.send({0xB0, 0x7B, 0x00});  // all notes off: released, still sounding
    EXPECT_EQ(f.voicesOn(0), 1);
    EXPECT_EQ(f.e->voices[0].gate, 0);
    f.send({0xC0, 0x01});  // another program frees the channel's voices at once
    EXPECT_EQ(f.voicesOn(0), 0);
}

TEST(Midi, MissingPatchesAndZeroPolyphony) {
    MidiFixture f({patch(0)});
    f.send({0x90, 0x3C, 0x64, 0x3E, 0x64});
    EXPECT_EQ(f.voicesOn(0), 1);             // polyphony 0 plays as 1
    f.send({0xC0, 0x05, 0x90, 0x3C, 0x64});  // no record for program 5
    EXPECT_EQ(f.voicesOn(0), 0);
    EXPECT_EQ(patchRecord(f.e.get(), 5), nullptr);
    EXPECT_EQ(patchRecord(f.e.get(), 0xFFFFFFFFu), nullptr);
}

TEST(Patch, ModulationClampsAfterEachEntry) {
    // Velocity 127 at full positive amount onto envelope 1's amplify (127):
    // 127 + 127 * 0.984375 = 252.02, clamped to 128. Key at note 60 with
    // amount 0 subtracts 24 from the transpose. Controller 7 at 127 onto the
    // channel volume (0): 125.02. Destinations past the channel block (the
    // first of them, 88, and 200) do nothing.
    auto p = patch(8, {{0, 127, VoiceEnv1Amplify},
                       {12, 0, VoiceTranspose},
                       {7, 127, kVoiceParams + ChannelVolume},
                       {0, 127, kVoiceParams + kChannelParams},
                       {0, 127, 200}});
    p[VoiceEnv1Amplify] = 127;
    p[VoiceTranspose] = 64;
    MidiFixture f({p});
    // The channel block of a channel without notes takes its sources from voice 0.
    patchChannelUpdate(f.e.get(), 0);
    EXPECT_FLOAT_EQ(f.e->channelParams[0][ChannelVolume], 125.015625f);
    f.send({0x90, 0x3C, 0x7F});
    // At the note-on the sources are still the voice's old values (velocity
    // 0, note 0); the next update sees the new note.
    EXPECT_EQ(f.e->voiceParams[0][VoiceEnv1Amplify], 127.0f);
    patchVoiceUpdate(f.e.get(), 0);
    EXPECT_EQ(f.e->voiceParams[0][VoiceEnv1Amplify], 128.0f);
    EXPECT_EQ(f.e->voiceParams[0][VoiceTranspose], 40.0f);
    f.send({0xB0, 0x07, 0x00});
    patchChannelUpdate(f.e.get(), 0);
    EXPECT_EQ(f.e->channelParams[0][ChannelVolume], 0.0f);
    // Note 48 gives a key source of 0.
    f.send({0x90, 0x30, 0x7F});
    patchVoiceUpdate(f.e.get(), 1);
    EXPECT_EQ(f.e->voiceParams[1][VoiceTranspose], 64.0f);
}
