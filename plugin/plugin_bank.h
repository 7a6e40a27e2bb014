#pragma once
// The plugin's sounds: a patch bank compiled exactly as `pianola-tool
// compile` compiles it, kept as a song image without a score, with the index
// of the three parts the engine reads (patch map, global parameters, texts).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/song_image.h"
#include "songs/channel_fold.h"
#include "songs/controller_map.h"
#include "songs/patch_bank.h"

// The bank's [drums] map as the plugin plays it live: each note of the
// drum channel belongs to a group, and each group plays a patch record the
// compiled bank holds behind its 128 programs.
struct PluginDrums {
    int channel = -1;  // the drum channel, -1 without a drum map
    int8_t groupOf[128] = {};
    uint8_t groupCount = 0;
    uint8_t record[128] = {};  // each group's patch record in the patch map
};

// The bank's macros: macro i moves controller `controller` of channel
// `channel`, as the same controller in a score would; unused past `count`.
struct PluginMacros {
    uint8_t count = 0;
    uint8_t channel[kBankMacros] = {}, controller[kBankMacros] = {};
    std::string names[kBankMacros];  // for the log, off the audio thread
};

struct PluginBank {
    std::string text;            // the bank text, as the host's session keeps it
    std::vector<uint8_t> image;  // the compiled song image (no events)
    SongIndex index{};           // references into image
    // The bank's [controllers] map, applied to live MIDI as the compiler
    // applies it to a score. Without a map (not active) every controller
    // goes as it comes.
    ControllerMap controllers;
    FoldMap fold;  // its levels and pitch-bend maps, applied live as the compiler applies them
    PluginDrums drums;
    PluginMacros macros;
};

// Compiles bank text. `name` locates the messages ("NAME:LINE: what").
// Returns null when the bank has errors, every one of them in `errors`.
// A bank's score map is for scores: its controllers and drum map are kept
// for live MIDI, and its programs stay as the bank numbers them; the drum
// map's patches follow the 128 programs in the patch map.
std::unique_ptr<PluginBank> pluginBankCompile(const std::string& text, const std::string& name,
                                              std::vector<std::string>& errors, std::vector<std::string>& warnings);

// What the bank's macros move, for the log: "macro_1 is \"brightness\"
// (channel 3, controller 74), ..."; empty without macros.
std::string pluginBankMacroNames(const PluginBank& bank);

// The bank of the program's own song, built into the plugin.
const std::string& pluginBuiltInBankText();
