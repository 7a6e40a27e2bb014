// pianola-tool info: the header, the global events, per channel the count of
// every list, the block sizes, the patches and the speech texts.
#include <cstdio>
#include <string>

#include "engine/bytes.h"
#include "player/song_image.h"
#include "tools/commands.h"
#include "tools/lib/song_file.h"

namespace {

// A text in double quotes with quotes, backslashes and control bytes escaped
// (valid in JSON as well: bytes from 0x80 on are written as \u00XX).
std::string quoted(const char* text) {
    std::string out = "\"";
    // The bytes must be read as unsigned: as signed chars, those from 0x80 on would be negative
    // and print with extra hex digits.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", *p);
            out += buf;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

// The index refers to data inside the song's bytes, so the LoadedSong has to outlive these facts.
struct SongFacts {
    SongIndex index{};
    uint32_t textCount = 0;  // texts the block holds (0 when it is ignored)
    uint32_t patchCount = 0;
};

SongFacts songFacts(const LoadedSong& song) {
    SongFacts f;
    // songRead gets a pointer without a size, so pass only a song that songLoad has accepted.
    songRead(f.index, song.bytes.data());
    const SongIndex& s = f.index;
    // For a block outside these bounds the count stays 0, which keeps both printers from reading
    // speechTextTable.
    if (s.speechTextsSize >= 1 && s.speechTextsSize < kSpeechTextsLimit) f.textCount = readLe32(s.speechTexts);
    // The block opens with its table of 4-byte offsets, and the first offset doubles as the
    // table's size: a first value of 12 means three patches. Without 4 bytes there is no first
    // offset to read, and the count stays 0.
    if (s.patchMapSize >= 4) f.patchCount = readLe32(s.patchMap) / 4;
    return f;
}

struct GlobalFacts {
    uint32_t tick, tempo;
    unsigned numerator, denominator, third;
};

// Events store the distance from the one before, and `tick` carries the running sum between calls.
// Start it at 0 and ask for the events in order from 0, each once: deltas 0, 128 and 64 give ticks
// 0, 128 and 192.
GlobalFacts globalEvent(const SongIndex& s, uint32_t i, uint32_t& tick) {
    const GlobalReader g{s.globalEvents, s.globalEventCount};
    tick += g.delta(i);
    return {tick, g.tempo(i), g.numerator(i), g.denominator(i), g.third(i)};
}

void printText(const SongFacts& f) {
    const SongIndex& s = f.index;
    std::printf("timeDivision %u\nsongLength %u\nglobalEvents %u\n", s.timeDivision, s.songLength, s.globalEventCount);
    uint32_t tick = 0;
    for (uint32_t i = 0; i < s.globalEventCount; ++i) {
        const GlobalFacts g = globalEvent(s, i, tick);
        std::printf("global %u tick %u tempo %u signature %u/%u third %u\n", i, g.tick, g.tempo, g.numerator,
                    g.denominator, g.third);
    }
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelLists& c = s.channels[ch];
        std::printf("channel %d notes %u", ch + 1, c.notes.count);
        // A channel without notes gets a short line with its zero count; printJson writes all the
        // lists for every channel.
        if (c.notes.count != 0) {
            std::printf(" programs %u bends %u controllers", c.programs.count, c.bends.count);
            for (const ListRef& k : c.controllers) std::printf(" %u", k.count);
        }
        std::printf("\n");
    }
    std::printf("globalParams %u\npatchMap %u\npatches %u offsets", s.globalParamsSize, s.patchMapSize, f.patchCount);
    for (uint32_t p = 0; p < f.patchCount; ++p) std::printf(" %u", readLe32(s.patchMap + 4 * p));
    std::printf("\nspeechTexts %u\ntexts %u\n", s.speechTextsSize, f.textCount);
    for (uint32_t t = 0; t < f.textCount; ++t) std::printf("text %u %s\n", t, quoted(s.speechTextTable[t]).c_str());
}

// Writes the JSON by hand, with each separator placed before an element and left out for the
// first, so no list ends in a comma. A new field has to keep to that pattern.
void printJson(const SongFacts& f) {
    const SongIndex& s = f.index;
    std::printf("{\n  \"timeDivision\": %u,\n  \"songLength\": %u,\n  \"globalEvents\": [", s.timeDivision,
                s.songLength);
    uint32_t tick = 0;
    for (uint32_t i = 0; i < s.globalEventCount; ++i) {
        const GlobalFacts g = globalEvent(s, i, tick);
        std::printf("%s\n    {\"tick\": %u, \"tempo\": %u, \"numerator\": %u, \"denominator\": %u, \"third\": %u}",
                    i ? "," : "", g.tick, g.tempo, g.numerator, g.denominator, g.third);
    }
    // With no global events the array closes right away as [], otherwise the bracket goes on a
    // line of its own.
    std::printf("%s],\n  \"channels\": [", s.globalEventCount ? "\n  " : "");
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelLists& c = s.channels[ch];
        std::printf("%s\n    {\"channel\": %d, \"notes\": %u, \"programs\": %u, \"bends\": %u, \"controllers\": [",
                    ch ? "," : "", ch + 1, c.notes.count, c.programs.count, c.bends.count);
        for (int k = 0; k < 7; ++k) std::printf("%s%u", k ? ", " : "", c.controllers[k].count);
        std::printf("]}");
    }
    std::printf("\n  ],\n  \"globalParamsSize\": %u,\n  \"patchMapSize\": %u,\n  \"patchOffsets\": [",
                s.globalParamsSize, s.patchMapSize);
    for (uint32_t p = 0; p < f.patchCount; ++p) std::printf("%s%u", p ? ", " : "", readLe32(s.patchMap + 4 * p));
    std::printf("],\n  \"speechTextsSize\": %u,\n  \"texts\": [", s.speechTextsSize);
    // quoted() supplies the surrounding quotes itself, so the format must not add more.
    for (uint32_t t = 0; t < f.textCount; ++t) std::printf("%s%s", t ? ", " : "", quoted(s.speechTextTable[t]).c_str());
    std::printf("]\n}\n");
}

}  // namespace

void addInfoCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("info", "Show a song's header, lists, blocks, patches and texts");
    auto song = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("SONG", *song, "song image (default: the built-in song)");
    cmd->add_flag("--json", *json, "print JSON");
    cmd->callback([&run, song, json] {
        // The shared pointers are copied into the closure, which keeps the parsed values alive
        // after addInfoCommand has returned. `loaded` stays in scope until printing is done, as
        // the facts need its bytes.
        run = [song, json] {
            LoadedSong loaded;
            std::string error;
            if (!songLoad(*song, loaded, error)) return toolError(error);
            const SongFacts facts = songFacts(loaded);
            *json ? printJson(facts) : printText(facts);
            return 0;
        };
    });
}
