# cmake -DIN=theme.json -DOUT=theme_json.cpp -P embed.cmake: the file's bytes as a C++ array, for
# a compiler without #embed.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Written by embed.cmake from theme.json; do not edit.\n#include <cstddef>\n\n"
     "namespace kivra_theme_rozodedu::embedded {\nextern const unsigned char THEME_JSON[];\n"
     "extern const std::size_t THEME_JSON_SIZE;\nconst unsigned char THEME_JSON[] = {\n${bytes}\n};\n"
     "const std::size_t THEME_JSON_SIZE = ${size};\n}  // namespace kivra_theme_rozodedu::embedded\n")
