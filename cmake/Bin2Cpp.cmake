# Turns the binary file IN into a C++ source OUT defining the embedded song.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}
"// Generated at build time from the song's sources; do not edit.\n"
"#include \"host/embedded_song.h\"\n"
"alignas(4) static const unsigned char kSong[] = {\n${bytes}\n};\n"
"const unsigned char* embeddedSongData() { return kSong; }\n"
"unsigned embeddedSongSize() { return ${size}u; }\n")
