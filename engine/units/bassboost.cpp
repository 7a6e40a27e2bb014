#include "engine/units/bassboost.h"

void boostInit(BassBoost&) {}
void boostSet(BassBoost& b, float) { b.amount = 0; }
void boostRender(BassBoost&, float*, int) {}
