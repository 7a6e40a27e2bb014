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
    ring[8] = 3, ring[9] = 1, ring[10] = 76, ring[13] = 100;
    p.push_back(ring);
    // All three oscillators: saw, detuned pulse and FM.
    auto three = fixtureTonePatch(1, 20);
    three[8] = 2, three[11] = 70, three[12] = 30, three[13] = 90;
    three[14] = 5, three[16] = 52, three[18] = 80, three[19] = 70;
    p.push_back(three);
    // A saw that feeds both aux buses, which the aux oscillators (modes 6, 7) read.
    auto feed = saw();
    feed[59 + 3] = 100, feed[59 + 4] = 90;
    p.push_back(feed);
    return modeSong(p);
}

SongData filterSong() {
    std::vector<std::vector<uint8_t>> p;
    for (uint8_t mode = 0; mode < 8; ++mode) {
        auto f = saw();
        f[20] = mode, f[21] = 70, f[22] = 90;
        p.push_back(f);
    }
    // Routing 1 (serial) and 2 (parallel, balance both ways).
    for (uint8_t balance : {uint8_t(64), uint8_t(30), uint8_t(100)}) {
        auto f = saw();
        f[20] = 1, f[21] = 60, f[22] = 60;
        f[23] = balance == 64 ? 6 : 3, f[24] = 90, f[25] = 70;
        f[26] = balance == 64 ? 1 : 2;
        f[27] = balance;
        p.push_back(f);
    }
    return modeSong(p);
}

SongData voiceDistortionSong() {
    std::vector<std::vector<uint8_t>> p;
    for (uint8_t mode = 0; mode < 12; ++mode) {
        auto d = saw();
        d[28] = mode, d[29] = 60, d[30] = 80, d[31] = 60;
        p.push_back(d);
    }
    return modeSong(p);
}

SongData channelDistortionSong() {
    std::vector<std::vector<uint8_t>> p;
    for (uint8_t mode = 0; mode < 12; ++mode) {
        auto d = saw();
        d[59 + 9] = mode, d[59 + 10] = 56, d[59 + 11] = 70, d[59 + 12] = 50;
        d[59 + 7] = mode & 1;  // effect order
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
    const int ch = 59;
    auto chorus = saw();  // chorus after the distortion
    chorus[ch + 13] = 100, chorus[ch + 14] = 80, chorus[ch + 15] = 20, chorus[ch + 16] = 30;
    chorus[ch + 17] = 40, chorus[ch + 18] = 60, chorus[ch + 19] = 32;
    p.push_back(chorus);
    auto flanger = chorus;  // before it, short lines, negative feedback
    flanger[ch + 7] = 1, flanger[ch + 13] = 30, flanger[ch + 14] = 20, flanger[ch + 15] = 2, flanger[ch + 16] = 3;
    p.push_back(flanger);
    // Channel compressors: peak and RMS, linked and separate, auto gain and look-ahead.
    for (uint8_t mode = 0; mode < 4; ++mode) {
        auto c = saw();
        c[0] = static_cast<uint8_t>(20 + 30 * mode);
        c[ch + 20] = 1 + (mode & 1), c[ch + 21] = mode >> 1, c[ch + 22] = mode & 1, c[ch + 23] = 10 * mode;
        c[ch + 24] = 40, c[ch + 25] = 100, c[ch + 26] = 20, c[ch + 27] = 50, c[ch + 28] = 70;
        p.push_back(c);
    }
    auto boost = saw();
    boost[ch + 8] = 100;
    p.push_back(boost);
    auto sends = saw();  // aux sends, returned by the next channel
    sends[ch + 3] = 90, sends[ch + 4] = 60;
    p.push_back(sends);
    auto returns = fixtureTonePatch(3);
    returns[ch + 1] = 70, returns[ch + 2] = 50;
    p.push_back(returns);
    auto reverb = saw();
    reverb[ch + 5] = 110;
    p.push_back(reverb);
    auto delay = fixtureTonePatch(2, 50);
    delay[ch + 6] = 100;
    p.push_back(delay);
    return modeSong(p, effectGlobals());
}

SongData modulationSong() {
    std::vector<std::vector<uint8_t>> p;
    // LFO 1 in each shape and polarity onto filter 1's cutoff and the pitch.
    for (uint8_t shape = 0; shape < 5; ++shape) {
        auto m = saw();
        m[20] = 1, m[21] = 60, m[22] = 40;
        m[44] = shape, m[45] = shape & 1, m[46] = shape == 2, m[47] = 70, m[48] = 20, m[49] = shape % 3, m[50] = 100;
        m[89] = 2;
        m.insert(m.end(), {10, 110, 21, 10, 70, 1});
        p.push_back(m);
    }
    // Envelope 2 and LFO 2 onto level and resonance, velocity onto pan; key sync modes 0 to 2.
    for (uint8_t sync = 0; sync < 3; ++sync) {
        auto m = fixtureTonePatch(2, 60);
        m[38] = 20, m[39] = 40, m[40] = 60, m[41] = 30, m[42] = 50, m[43] = 110;
        m[51] = 3, m[54] = 80, m[57] = 90, m[58] = sync;
        m[20] = 3, m[21] = 50;
        m[89] = 3;
        m.insert(m.end(), {9, 100, 21, 11, 90, 22, 0, 40, 0});
        p.push_back(m);
    }
    // Slow envelope 1 with sustain time and amplify.
    auto env = saw();
    env[32] = 40, env[33] = 50, env[34] = 80, env[35] = 20, env[36] = 70, env[37] = 90;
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
