#include "player/player.h"

static Player gPlayer;
Player& playerInstance() { return gPlayer; }
void playerInit(int32_t tickRate) { gPlayer.tickRate = tickRate; gPlayer.ready = 0; }
int32_t playerOpen(const uint8_t*, int32_t) { return 0; }
void playerClose() {}
void playerPlay(int32_t) {}
uint32_t playerStop(int32_t) { return 0; }
void playerRender(float* b, uint32_t f, int32_t add) { if (b && !add) for (uint32_t i = 0; i < 2 * f; ++i) b[i] = 0; }
int32_t playerIsPlaying() { return 0; }
void playerRenderCallback(uint32_t, float* b, uint32_t f) { playerRender(b, f, 0); }
