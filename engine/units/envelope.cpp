#include "engine/units/envelope.h"

void envInit(Envelope& env) { env.state = EnvOff; }
void envSet(Envelope&, const float*) {}
void envTick(Envelope& env, int32_t) { env.out = 0.0f; env.state = EnvOff; }
