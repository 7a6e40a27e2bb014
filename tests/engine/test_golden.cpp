// Golden renders: the SHA-256 digest of the float samples of the built-in
// song and of fixture songs that play every oscillator, filter, distortion,
// LFO and effect mode. Any change to the sound changes a digest.
//
// Each render goes through the tool's render path (seed 1, chunks of 1024
// frames), into a float WAV file; the digest covers the interleaved samples
// as little-endian 32-bit floats, not the file header. The same length is
// rendered once more through the size profile's player and engine (the
// small program's: no lanes, -Os), by pianola-size-render, and held to the
// same digest.
//
// The digests live in tests/engine/golden_digests.txt, one "name digest"
// line each. When a change is meant to alter the sound, regenerate the file
// by running the test binary directly (not through ctest, whose processes
// would race on the file):
//
//   PIANOLA_UPDATE_DIGESTS=1 build/test_engine --gtest_filter='Golden*'
//
// and say in the commit which digests changed and why.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/params.h"
#include "engine/patch.h"
#include "engine/voice.h"
#include "support/fixtures.h"

namespace {

const std::string kDigestFile = std::string(PIANOLA_SOURCE_DIR) + "/tests/engine/golden_digests.txt";

bool updating() {
    const char* v = std::getenv("PIANOLA_UPDATE_DIGESTS");
    return v && *v && std::string(v) != "0";
}

std::map<std::string, std::string> readDigests() {
    std::map<std::string, std::string> out;
    std::ifstream in(kDigestFile);
    std::string name, digest;
    while (in >> name >> digest) out[name] = digest;
    return out;
}

void writeDigests(const std::map<std::string, std::string>& digests) {
    std::ofstream out(kDigestFile, std::ios::trunc);
    for (const auto& [name, digest] : digests) out << name << ' ' << digest << '\n';
}

// Computed digests, merged into the file at the end of an updating run.
std::map<std::string, std::string>& computed() {
    static std::map<std::string, std::string> m;
    return m;
}

class DigestFileWriter : public ::testing::Environment {
public:
    void TearDown() override {
        if (!updating() || computed().empty()) return;
        auto all = readDigests();
        for (const auto& [name, digest] : computed()) all[name] = digest;
        writeDigests(all);
    }
};
[[maybe_unused]] const auto* const kWriter = ::testing::AddGlobalTestEnvironment(new DigestFileWriter);

// The first `frames` frames of the song through the size profile.
std::vector<float> sizeProfileRender(const std::vector<uint8_t>& image, int32_t rate, size_t frames, uint32_t chunk) {
    const std::string song = writeTempFile("size-render-" + std::to_string(rate) + ".bin", image);
    const std::string command = std::string(PIANOLA_SIZE_RENDER_PATH) + " " + song + " " + std::to_string(rate) + " " +
                                std::to_string(frames) + " " + std::to_string(chunk);
    std::vector<float> samples(2 * frames);
    size_t got = 0;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        got = std::fread(samples.data(), sizeof(float), samples.size(), p);
        EXPECT_EQ(pclose(p), 0) << command;
    }
    std::remove(song.c_str());
    samples.resize(got);
    return samples;
}

std::string sha256Hex(const std::vector<float>& samples) {
    static_assert(sizeof(float) == 4);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // x86-64 is little-endian: the floats' bytes are their file bytes.
    EVP_Digest(samples.data(), samples.size() * sizeof(float), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        hex += buf;
    }
    return hex;
}

// ---- Fixture songs: one channel per mode, all sounding at once. ----

// The tone patch (one saw through bypassed filters) on channel volume 100.
std::vector<uint8_t> saw() { return fixtureTonePatch(1, 40); }

// A song where channel i plays patch i: a two-note chord from tick 4i for
// 110 ticks (about 0.32 s), rendered for 0.6 s. Channel 16 stays silent.
SongData modeSong(const std::vector<std::vector<uint8_t>>& patches, std::vector<uint8_t> globals = {}) {
    SongData s = fixtureSongBase();
    s.globalParams = globals.empty() ? fixtureQuietGlobals() : std::move(globals);
    s.patchMap = patchMapBuild(patches);
    for (size_t i = 0; i < patches.size() && i < 15; ++i) {
        ChannelData& c = s.channels[i];
        const uint32_t t = static_cast<uint32_t>(4 * i);
        const uint8_t note = static_cast<uint8_t>(45 + 2 * i);
        c.programs = {{0, static_cast<uint8_t>(i), 0}};
        c.notes = {{t, note, 100},
                   {t + 2, static_cast<uint8_t>(note + 7), 80},
                   {t + 110, note, 0},
                   {t + 112, static_cast<uint8_t>(note + 7), 0}};
    }
    return s;
}

SongData oscillatorSong() {
    std::vector<std::vector<uint8_t>> p;
    for (uint8_t mode = 0; mode < 8; ++mode) p.push_back(fixtureTonePatch(mode, static_cast<uint8_t>(10 + 14 * mode)));
    // Ring modulation on oscillator 2 (a sine) against oscillator 1's pulse.
    auto ring = fixtureTonePatch(2, 90);
    ring[VoiceOsc2Mode] = OscSine, ring[VoiceOsc2Ring] = 1, ring[VoiceOsc2Transpose] = 76, ring[VoiceOsc2Level] = 100;
    p.push_back(ring);
    // All three oscillators: saw, detuned pulse and FM.
    auto three = fixtureTonePatch(1, 20);
    three[VoiceOsc2Mode] = OscPulse, three[VoiceOsc2Detune] = 70, three[VoiceOsc2Colour] = 30;
    three[VoiceOsc2Level] = 90;
    three[VoiceOsc3Mode] = OscFm, three[VoiceOsc3Transpose] = 52, three[VoiceOsc3Colour] = 80;
    three[VoiceOsc3Level] = 70;
    p.push_back(three);
    // A saw that feeds both aux buses, which the aux oscillators (modes 6, 7) read.
    auto feed = saw();
    feed[kVoiceParams + ChannelAuxASend] = 100, feed[kVoiceParams + ChannelAuxBSend] = 90;
    p.push_back(feed);
    return modeSong(p);
}

SongData filterSong() {
    std::vector<std::vector<uint8_t>> p;
    for (uint8_t mode = 0; mode < 8; ++mode) {
        auto f = saw();
        f[VoiceFilter1Mode] = mode, f[VoiceFilter1Cutoff] = 70, f[VoiceFilter1Resonance] = 90;
        p.push_back(f);
    }
    // Routing 1 (serial) and 2 (parallel, balance both ways).
    for (uint8_t balance : {uint8_t(64), uint8_t(30), uint8_t(100)}) {
        auto f = saw();
        f[VoiceFilter1Mode] = FilterLow, f[VoiceFilter1Cutoff] = 60, f[VoiceFilter1Resonance] = 60;
        f[VoiceFilter2Mode] = balance == 64 ? FilterLadderLow : FilterHigh;
        f[VoiceFilter2Cutoff] = 90, f[VoiceFilter2Resonance] = 70;
        f[VoiceFilterRouting] = balance == 64 ? RoutingSerial : RoutingParallel;
        f[VoiceFilterBalance] = balance;
        p.push_back(f);
    }
    return modeSong(p);
}

SongData voiceDistortionSong() {
    std::vector<std::vector<uint8_t>> p;
    for (uint8_t mode = 0; mode < 12; ++mode) {
        auto d = saw();
        d[VoiceDistMode] = mode, d[VoiceDistInputGain] = 60, d[VoiceDistParam1] = 80, d[VoiceDistParam2] = 60;
        p.push_back(d);
    }
    return modeSong(p);
}

SongData channelDistortionSong() {
    std::vector<std::vector<uint8_t>> p;
    for (uint8_t mode = 0; mode < 12; ++mode) {
        auto d = saw();
        const int ch = kVoiceParams;
        d[ch + ChannelDistMode] = mode, d[ch + ChannelDistInputGain] = 56;
        d[ch + ChannelDistParam1] = 70, d[ch + ChannelDistParam2] = 50;
        d[ch + ChannelEffectOrder] = mode & 1;
        p.push_back(d);
    }
    return modeSong(p);
}

// The song's own global block: reverb, global delay, low and high cut.
std::vector<uint8_t> effectGlobals() {
    return {0x2A, 0x70, 0x20, 0x3F, 0x64, 0x50, 0x3E, 0x42, 0x00, 0x00, 0x40, 0x05,
            0x70, 0x02, 0x00, 0x01, 0x02, 0x5A, 0x20, 0x12, 0x40, 0x54, 0x00};
}

SongData effectSong() {
    std::vector<std::vector<uint8_t>> p;
    const int ch = kVoiceParams;
    auto chorus = saw();  // chorus after the distortion
    chorus[ch + ChannelChorusAmount] = 100, chorus[ch + ChannelChorusFeedback] = 80;
    chorus[ch + ChannelChorusLeftTime] = 20, chorus[ch + ChannelChorusRightTime] = 30;
    chorus[ch + ChannelChorusModRate] = 40, chorus[ch + ChannelChorusModDepth] = 60;
    chorus[ch + ChannelChorusModPhase] = 32;
    p.push_back(chorus);
    auto flanger = chorus;  // before it, short lines, negative feedback
    flanger[ch + ChannelEffectOrder] = 1, flanger[ch + ChannelChorusAmount] = 30;
    flanger[ch + ChannelChorusFeedback] = 20, flanger[ch + ChannelChorusLeftTime] = 2;
    flanger[ch + ChannelChorusRightTime] = 3;
    p.push_back(flanger);
    // Channel compressors: peak and RMS, linked and separate, auto gain and look-ahead.
    for (uint8_t mode = 0; mode < 4; ++mode) {
        auto c = saw();
        c[VoicePanning] = static_cast<uint8_t>(20 + 30 * mode);
        c[ch + ChannelCompMode] = 1 + (mode & 1), c[ch + ChannelCompStereoMode] = mode >> 1;
        c[ch + ChannelCompAutoGain] = mode & 1, c[ch + ChannelCompLookAhead] = 10 * mode;
        c[ch + ChannelCompThreshold] = 40, c[ch + ChannelCompRatio] = 100, c[ch + ChannelCompAttack] = 20;
        c[ch + ChannelCompRelease] = 50, c[ch + ChannelCompOutputGain] = 70;
        p.push_back(c);
    }
    auto boost = saw();
    boost[ch + ChannelBassBoost] = 100;
    p.push_back(boost);
    auto sends = saw();  // aux sends, returned by the next channel
    sends[ch + ChannelAuxASend] = 90, sends[ch + ChannelAuxBSend] = 60;
    p.push_back(sends);
    auto returns = fixtureTonePatch(3);
    returns[ch + ChannelAuxAReturn] = 70, returns[ch + ChannelAuxBReturn] = 50;
    p.push_back(returns);
    auto reverb = saw();
    reverb[ch + ChannelReverbSend] = 110;
    p.push_back(reverb);
    auto delay = fixtureTonePatch(2, 50);
    delay[ch + ChannelDelaySend] = 100;
    p.push_back(delay);
    return modeSong(p, effectGlobals());
}

SongData modulationSong() {
    std::vector<std::vector<uint8_t>> p;
    // LFO 1 in each shape and polarity onto filter 1's cutoff and the pitch.
    for (uint8_t shape = 0; shape < 5; ++shape) {
        auto m = saw();
        m[VoiceFilter1Mode] = FilterLow, m[VoiceFilter1Cutoff] = 60, m[VoiceFilter1Resonance] = 40;
        m[VoiceLfo1Mode] = shape, m[VoiceLfo1KeySync] = shape & 1, m[VoiceLfo1EnvMode] = shape == 2;
        m[VoiceLfo1Rate] = 70, m[VoiceLfo1Phase] = 20, m[VoiceLfo1Polarity] = shape % 3, m[VoiceLfo1Amplify] = 100;
        m[kPatchModCountByte] = 2;
        m.insert(m.end(), {ModLfo1, 110, VoiceFilter1Cutoff, ModLfo1, 70, VoiceTranspose});
        p.push_back(m);
    }
    // Envelope 2 and LFO 2 onto level and resonance, velocity onto pan; key sync modes 0 to 2.
    for (uint8_t sync = 0; sync < 3; ++sync) {
        auto m = fixtureTonePatch(2, 60);
        m[VoiceEnv2Attack] = 20, m[VoiceEnv2Decay] = 40, m[VoiceEnv2SustainLevel] = 60;
        m[VoiceEnv2SustainTime] = 30, m[VoiceEnv2Release] = 50, m[VoiceEnv2Amplify] = 110;
        m[VoiceLfo2Mode] = LfoSine, m[VoiceLfo2Rate] = 80, m[VoiceLfo2Amplify] = 90, m[VoiceKeySyncMode] = sync;
        m[VoiceFilter1Mode] = FilterHigh, m[VoiceFilter1Cutoff] = 50;
        m[kPatchModCountByte] = 3;
        m.insert(m.end(),
                 {ModEnv2, 100, VoiceFilter1Cutoff, ModLfo2, 90, VoiceFilter1Resonance, ModVelocity, 40, VoicePanning});
        p.push_back(m);
    }
    // Slow envelope 1 with sustain time and amplify.
    auto env = saw();
    env[VoiceEnv1Attack] = 40, env[VoiceEnv1Decay] = 50, env[VoiceEnv1SustainLevel] = 80;
    env[VoiceEnv1SustainTime] = 20, env[VoiceEnv1Release] = 70, env[VoiceEnv1Amplify] = 90;
    p.push_back(env);
    return modeSong(p);
}

struct GoldenCase {
    const char* name;
    SongData (*song)();  // nullptr: the built-in song
    int32_t rate;
    // Frames per render call: any split of the work must give the same
    // bytes, so these renders are held to the same digests.
    uint32_t chunk = 1024;
    const char* variant = "";
};

const GoldenCase kCases[] = {
    {"song_44100", nullptr, 44100},
    {"song_48000", nullptr, 48000},
    {"oscillators_44100", oscillatorSong, 44100},
    {"filters_44100", filterSong, 44100},
    {"voice_distortion_44100", voiceDistortionSong, 44100},
    {"channel_distortion_44100", channelDistortionSong, 44100},
    {"effects_44100", effectSong, 44100},
    {"effects_96000", effectSong, 96000},
    {"modulation_44100", modulationSong, 44100},
    {"song_44100", nullptr, 44100, 13, "_chunk13"},
    {"song_48000", nullptr, 48000, 4099, "_chunk4099"},
    {"effects_96000", effectSong, 96000, 1, "_chunk1"},
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, RenderMatchesItsDigest) {
    const GoldenCase& c = GetParam();
    std::vector<uint8_t> image;
    double seconds = 0.6;
    if (c.song) {
        image = songBuild(c.song());
    } else {
        image = builtInSongImage();
        seconds = -1.0;
    }
    const auto samples = renderFloatSamples(image, c.rate, seconds, c.chunk);
    ASSERT_FALSE(samples.empty());
    size_t finite = 0, audible = 0;
    for (float x : samples) {
        finite += std::isfinite(x);
        audible += std::isfinite(x) && std::fabs(x) > 1e-3f;
    }
    EXPECT_EQ(finite, samples.size()) << c.name;
    EXPECT_GT(audible, samples.size() / 10) << c.name << " is mostly silent";
    const std::string digest = sha256Hex(samples);
    if (updating()) {
        if (*c.variant == '\0') computed()[c.name] = digest;
        return;
    }
    const auto digests = readDigests();
    const auto it = digests.find(c.name);
    ASSERT_NE(it, digests.end()) << "no digest for " << c.name << " in " << kDigestFile;
    EXPECT_EQ(it->second, digest) << c.name << ": the sound changed";
    if (*c.variant == '\0') {
        const std::vector<float> small = sizeProfileRender(image, c.rate, samples.size() / 2, c.chunk);
        ASSERT_EQ(small.size(), samples.size()) << c.name << ": the size profile's render is short";
        EXPECT_EQ(it->second, sha256Hex(small)) << c.name << ": the size profile's sound differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Renders, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name) + info.param.variant;
                         });

}  // namespace
