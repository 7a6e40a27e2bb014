#include "engine/units/reverb.h"

#include <cstring>

void reverbInit(Reverb& r) { std::memset(&r, 0, sizeof r); }
void reverbSet(Reverb&, const float*) {}
void reverbRender(Reverb&, const float*, float*, int) {}
void reverbClear(Reverb&) {}
