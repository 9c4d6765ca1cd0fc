# Writes the bytes of IN as a C++ array NAME (with NAME_size) into OUT.
file(READ ${IN} bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${NAME}'s file at build time.\nextern const unsigned char ${NAME}[] = {\n${bytes}};\nextern const unsigned long ${NAME}_size = ${size};\n")
