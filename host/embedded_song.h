#pragma once
// The song image built into the program (generated from assets/ at build time).
const unsigned char* embeddedSongData();
unsigned embeddedSongSize();
