// "Image.CcittServices" and "Image.CcittParams": CCITT coding of black-white
// lines given and taken as stroke bytes (per line its Image::CRleStroke words,
// 4 bytes each, the terminator FF 7F FF FF last), through the run coder of
// CcittRunCoder.h: no bitmap is made on either side.
//
// "Image.CcittParams" (Image::ICcittParams):
// - SetMode selects the scheme: 0 modified Huffman (every line starting on a
//   byte; TIFF compression 2), 1 T.4 (an EOL before every line; TIFF
//   compression 3), 2 T.6 (TIFF compression 4). The default is 2.
// - SetOptions( first, second ): first is the bit order of the bytes, 1 (or
//   0) most significant bit first, 2 least significant bit first (TIFF fill
//   order 2). second holds flags as TIFF's T4Options: bit 0 codes T.4 lines
//   2-D (one line in four 1-D, each with its tag bit), bit 2 puts fill bits
//   before each EOL so that it ends on a byte; and bit 8 swaps black and
//   white (the strokes are the white runs). The defaults are 1, 0.
// - With the options at their defaults, as the streams toolkit leaves them:
//   mode 0 is modified Huffman, 1 is T.4 1-D with plain EOLs, 2 is T.6; mode
//   2 with options 1, 0, as the archive records set it, is therefore T.6.
// - SetWidth gives the line width (1 to 32766; required); SetHeight the
//   number of lines the decoder gives at most (0, the default, decodes up to
//   the end of the data: EOFB, RTC or the last whole line).
//
// Encoding ends with EOFB under T.6 and fills the last byte. Damaged data,
// stroke bytes that are no valid lines of the width, and data that end inside
// a line are reported through the callback.
#pragma once

#include <cstdint>

namespace ImageCodecs {

constexpr int32_t CcittOptionMsbFirst = 1;
constexpr int32_t CcittOptionLsbFirst = 2;
constexpr int32_t CcittFlagTwoDimensional = 0x1;
constexpr int32_t CcittFlagByteAlignedEol = 0x4;
constexpr int32_t CcittFlagWhiteStrokes = 0x100;

} // namespace ImageCodecs
