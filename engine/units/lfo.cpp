#include "engine/units/lfo.h"

void lfoInit(Lfo& lfo, uint32_t seed) { lfo.phase = 0; lfo.lastPhase = 0; lfo.randomState = seed; }
void lfoSet(Lfo&, const float*) {}
void lfoKeySync(Lfo&) {}
void lfoTick(Lfo&) {}
