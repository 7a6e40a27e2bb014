# Turns the text file IN into a C++ source OUT defining the zero-ended
# character array NAME.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}
"// Generated at build time from ${IN}; do not edit.\n"
"extern const char ${NAME}[];\n"
"const char ${NAME}[] = {\n${bytes}\n0};\n")
