#include "engine/units/compressor.h"

void compInit(Compressor& c) { c.mode = 2; }
void compSet(Compressor&, const float*) {}
void compRender(Compressor&, float*, int, float*) {}
