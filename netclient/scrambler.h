// The text scrambler: a short text as lower-case hexadecimal that does not
// show the text at sight, and back. Not a protection of secrets (the table
// is the same in every program); the update service expects field values in
// this form, and older settings hold passwords in it.
#pragma once

#include <cstddef>

// Direction not 0: scrambles `text` into `hex` (needs 2 x length + 3 bytes).
// Direction 0: unscrambles `hex` into `text` (needs (length - 2) / 2 + 1
// bytes). 1 on success, 0 on failure (a buffer missing or too small, a
// start index outside the table).
int NetScrambleText(char* text, char* hex, int direction, size_t textSize, size_t hexSize);

// 16 x the first character's value + the second's: '0'-'9' count 0-9, any
// other character its code minus 87 ('a'-'f' count 10-15).
int HexByteValue(const char* pair);
