#include "engine/units/osc.h"

void oscInit(Oscillator& osc, int) { osc.phase = 0; }
void oscSet(Oscillator&, const float*) {}
void oscUpdatePitch(Oscillator&) {}
void oscRender(Oscillator&, float*, int, const float*, const float*) {}
