#include "engine/channel.h"

void channelInit(SynthChannel&) {}
void channelSet(SynthChannel&, const float*) {}
void channelRender(SynthChannel&, const ChannelBuffers&, int) {}
