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

struct PluginBank {
    std::string text;            // the bank text, as the host's session keeps it
    std::vector<uint8_t> image;  // the compiled song image (no events)
    SongIndex index{};           // references into image
    // The bank's [controllers] map, applied to live MIDI as the compiler
    // applies it to a score. Without a map (not active) every controller
    // goes as it comes.
    ControllerMap controllers;
    FoldMap fold;  // its levels and pitch-bend maps, applied live as the compiler applies them
};

// Compiles bank text. `name` locates the messages ("NAME:LINE: what").
// Returns null when the bank has errors, every one of them in `errors`.
// A bank's score map is for scores: its controllers are kept for live MIDI,
// its drum map cannot apply to notes that come one by one (a warning says
// so), and its programs stay as the bank numbers them.
std::unique_ptr<PluginBank> pluginBankCompile(const std::string& text, const std::string& name,
                                              std::vector<std::string>& errors, std::vector<std::string>& warnings);

// The bank of the program's own song, built into the plugin.
const std::string& pluginBuiltInBankText();
