#pragma once
// A bank's [controllers] map (score_map.h), as the compiler applies it to a
// score and the plugin to live MIDI: score controller n reaches the engine
// as controller `to` (1 to 7), or not at all when the map leaves it out,
// and every channel that plays starts from the map's start values.
// Without a map, controllers 1 to 7 reach the engine as they are.
#include <array>
#include <cstdint>
#include <vector>

#include "songs/score_map.h"

// A start value: score controller `from`, which reaches the engine as `to`
// (0: it does not), starts every channel that plays at `value`.
struct ControllerStart {
    uint8_t from;
    uint8_t to;
    uint8_t value;
};

struct ControllerMap {
    bool active = false;                  // the bank has a map
    std::array<uint8_t, 128> to{};        // engine controller of each score controller, 0: dropped
    std::vector<ControllerStart> starts;  // in controller order
};

ControllerMap controllerMapOf(const ScoreMap& map);

// The engine controller (1 to 7) that score controller `number` (0 to 127)
// reaches; 0 when it reaches none.
inline uint8_t controllerMapTo(const ControllerMap& m, uint8_t number) {
    if (m.active) return m.to[number & 127];
    return number >= 1 && number <= 7 ? number : 0;
}
