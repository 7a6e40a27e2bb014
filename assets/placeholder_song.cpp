// Writes the placeholder song that the program carries until the real song
// lands: the header of our worked examples (128 ticks per quarter note,
// 371519 us per quarter, 4/4) and eight bars of A minor, F, C and G with a
// filtered saw bass and a pulse arpeggio.
#include <algorithm>
#include <cstdio>

#include "tools/lib/song_builder.h"

namespace {

constexpr uint32_t kBar = 512;  // 4 quarters of 128 ticks

// A saw bass through a resonant low-pass whose cutoff envelope 2 opens.
std::vector<uint8_t> bassPatch() {
    std::vector<uint8_t> r(90, 0);
    r[0] = 64;                              // pan
    r[1] = 64;                              // transpose
    r[2] = 1; r[4] = 64; r[5] = 64; r[6] = 4; r[7] = 110;    // osc 1: saw
    r[8] = 2; r[10] = 52; r[11] = 66; r[12] = 64; r[13] = 50; // osc 2: square an octave down
    r[16] = 64; r[17] = 64;
    r[20] = 1; r[21] = 50; r[22] = 70;      // filter 1: low-pass
    r[26] = 0; r[27] = 64;                  // filter 1 only
    r[29] = 32;
    r[32] = 2; r[33] = 60; r[34] = 90; r[35] = 64; r[36] = 50; r[37] = 127;  // amplitude envelope
    r[38] = 0; r[39] = 70; r[40] = 0; r[41] = 64; r[42] = 60; r[43] = 127;   // filter envelope
    r[59] = 0;                              // volume comes from controller 7
    r[64] = 10;                             // a little reverb
    r[72] = 64; r[73] = 64;                 // no chorus
    r[88] = 2;                              // polyphony
    const uint8_t mods[][3] = {{7, 127, 59}, {9, 100, 21}};
    r[89] = 2;
    for (const auto& m : mods) r.insert(r.end(), m, m + 3);
    return r;
}

// A pulse arpeggio with vibrato from LFO 1 and the global delay.
std::vector<uint8_t> arpPatch() {
    std::vector<uint8_t> r(90, 0);
    r[0] = 80;
    r[1] = 64;
    r[2] = 2; r[4] = 64; r[5] = 64; r[6] = 40; r[7] = 90;     // osc 1: pulse
    r[8] = 1; r[10] = 76; r[11] = 66; r[12] = 64; r[13] = 40; // osc 2: triangle an octave up
    r[16] = 64; r[17] = 64;
    r[20] = 1; r[21] = 90; r[22] = 30;
    r[27] = 64;
    r[29] = 32;
    r[32] = 0; r[33] = 50; r[34] = 40; r[35] = 60; r[36] = 40; r[37] = 127;
    r[44] = 3; r[47] = 70; r[51] = 0; r[50] = 64;            // LFO 1: sine
    r[59] = 0;
    r[64] = 40; r[65] = 50;                 // reverb and delay sends
    r[72] = 80; r[73] = 64; r[74] = 20; r[75] = 25; r[76] = 40; r[77] = 30;  // chorus
    r[88] = 4;
    const uint8_t mods[][3] = {{7, 127, 59}, {10, 66, 3}};
    r[89] = 2;
    for (const auto& m : mods) r.insert(r.end(), m, m + 3);
    return r;
}

void note(ChannelData& c, uint32_t at, uint32_t length, uint8_t key, uint8_t velocity) {
    c.notes.push_back({at, key, velocity});
    c.notes.push_back({at + length, key, 0});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pianola-songgen OUT\n");
        return 2;
    }
    SongData song;
    song.timeDivision = 128;
    song.globals.push_back({0, 371519, 4, 4, 8});
    song.globalParams = {0x2A, 0x70, 0x20, 0x3F, 0x64, 0x50, 0x3E, 0x42, 0x00, 0x00, 0x40, 0x00,
                         0x79, 0x00, 0x00, 0x01, 0x02, 0x5A, 0x20, 0x12, 0x40, 0x54, 0x00};
    song.patchMap = patchMapBuild({bassPatch(), arpPatch()});

    ChannelData& bass = song.channels[0];
    ChannelData& arp = song.channels[1];
    bass.programs = {{0, 0, 0}};
    arp.programs = {{0, 1, 0}};
    bass.controllers[6] = {{0, 100, 0}};
    arp.controllers[6] = {{0, 70, 0}};
    // Am, F, C, G: roots and triads.
    const uint8_t roots[4] = {45, 41, 48, 43};
    const uint8_t triads[4][3] = {{57, 60, 64}, {57, 60, 65}, {55, 60, 64}, {55, 59, 62}};
    for (uint32_t bar = 0; bar < 8; ++bar) {
        const uint32_t start = bar * kBar;
        const int chord = bar % 4;
        for (uint32_t q = 0; q < 8; ++q) note(bass, start + q * 64, 56, roots[chord] - (q % 2 ? 0 : 12), 110 - (q % 2) * 20);
        for (uint32_t s = 0; s < 16; ++s) note(arp, start + s * 32, 28, triads[chord][s % 3] + (s / 8) * 12, 80);
    }
    note(bass, 8 * kBar, 1024, 33, 110);
    const auto byTick = [](const ChannelEvent& a, const ChannelEvent& b) { return a.tick < b.tick; };
    std::stable_sort(bass.notes.begin(), bass.notes.end(), byTick);
    std::stable_sort(arp.notes.begin(), arp.notes.end(), byTick);

    const auto bytes = songBuild(song);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "pianola-songgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
