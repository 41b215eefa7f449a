# cmake -DSPIRV=in.spv -DHEADER=out.h -DSYMBOL=name -P spirv_header.cmake: the SPIR-V file's words
# as `const uint32_t name[]`, the header glslangValidator's --vn writes.
file(READ ${SPIRV} bytes HEX)
string(LENGTH "${bytes}" length)
math(EXPR remainder "${length} % 8")
if(length EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${SPIRV} is not whole SPIR-V words")
endif()
# The file is little-endian words: each word's four bytes are written highest first.
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1," words "${bytes}")
string(REGEX REPLACE ",$" "" words "${words}")
string(REGEX REPLACE "((0x[0-9a-f]+,){8})" "\\1\n\t" words "${words}")
file(WRITE ${HEADER} "#pragma once\nconst uint32_t ${SYMBOL}[] = {\n\t${words}\n};\n")
