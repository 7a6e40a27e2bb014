/*
 * Flattens a score map's optional controllers into a lookup table and start list.
 */
#include "songs/controller_map.h"

ControllerMap controllerMapOf(const ScoreMap& map) {
    ControllerMap m;
    if (!map.controllers) return m;
    m.active = true;
    for (size_t n = 0; n < map.controllers->size(); ++n) {
        const ScoreController& c = (*map.controllers)[n];
        m.to[n] = c.to;
        // A start value of 0 still counts; only unset ones are skipped.
        if (c.start) m.starts.push_back({static_cast<uint8_t>(n), c.to, *c.start});
    }
    return m;
}
