// The overlay font's character table: the character whose glyph sits in
// atlas cell i is overlay_charset[i]. Shared with the atlas generator.
#pragma once

constexpr int FONT_CHARSET_SIZE = 167;

// 16 cells per atlas row; cell 63 holds '-' and cell 95 a space, so '_' has
// no glyph; the cells from 96 on are reached only for the accented letters.
inline constexpr char overlay_charset[FONT_CHARSET_SIZE + 1] =
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^-"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~ "
    "\x43\xaa\x3c\xba\x2b\x27\xba\x27\x3e\xbf\xc0\xc1\xc2\x41\x41\x41"
    "\x41\xc7\xc8\xc9\x45\x45\xcc\xcd\x49\x49\xd1\xd2\xd3\x4f\x4f\x4f"
    "\x30\xd9\xda\x55\x55\xdd\x70\x62\xe0\xe1\x61\x61\x61\x61\x61\xe7"
    "\xe8\xe9\x65\x65\xec\xed\x69\x69\xf1\xf2\xf3\x6f\x6f\x6f\x6f\xf9"
    "\xfa\x75\x75\xfd\x79\x79\x20";
