// The two sides of a page in the filter: the contone page a CUPS raster header describes, checked
// before anything is sized from it, and the screened page written for it, packed as CUPS packs colours.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>

namespace tessera::cups {

// The contone page as it arrives.
struct ContoneFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colours = 0; // colours per pixel, in the order the raster stores them
    uint32_t bits = 0;    // bits per colour: 8 or 16
    cups_order_t order = CUPS_ORDER_CHUNKED;
    // W and sGray carry light (0 is black); every other accepted space carries ink (0 is none). Light
    // becomes ink as full scale less the value, the way `tessera screen` turns grey pictures into ink.
    bool lightValued = false;
    uint64_t lineBytes = 0; // cupsBytesPerLine
    uint64_t lines = 0;     // lines in the stream: the height, or height x colours when planar
    uint64_t sampleRow = 0; // bytes of one colour's row of samples (width x bits / 8)
};

// Fills `format` and returns "" when the header describes a page the filter takes; otherwise says
// which field is wrong. Every size is checked against the others before it is used.
std::string readContoneFormat(const cups_page_header2_t &header, ContoneFormat &format);

// The screened page: the contone page's space and order with 1, 2 or 8 bits per colour.
struct LevelFormat {
    uint32_t bits = 0;         // bits per colour
    uint32_t bitsPerPixel = 0; // cupsBitsPerPixel
    // Colour positions in a chunky pixel and the first one used: below 8 bits CUPS keeps four
    // positions for three colours and leaves the first empty (0RGB, 00RRGGBB).
    uint32_t slots = 0;
    uint32_t firstSlot = 0;
    uint64_t lineBytes = 0; // cupsBytesPerLine
    uint64_t packedRow = 0; // bytes of one colour's row of levels at `bits` (a banded part, a planar line)
};

// Bits per colour that hold every level up to maxDrops: 1, 2 or 8; 0 when a level would not fit in 8.
uint32_t levelBitsFor(uint64_t maxDrops);

// The layout of the screened page at `bits` per colour. Chunky pages whose colour count has no packing
// below 8 bits in CUPS (other than 1, 3 or 4 colours) are written at 8 bits.
LevelFormat levelFormatFor(const ContoneFormat &contone, uint32_t bits);

// The contone header with the screened page's depth, pixel size and line size.
cups_page_header2_t levelHeader(const cups_page_header2_t &contone, const LevelFormat &levels);

// Splits one contone line into rows of ink amounts (samples of the page's depth, host order), one row
// per colour: rows[c] for colour c of a chunky or banded line; rows[0] for the one colour of a planar
// line.
void splitColours(const ContoneFormat &format, const uint8_t *line, uint8_t *const *rows);

// Packs one row of levels (samples of `sampleBits`) at `bits` per level, first pixel in the most
// significant bits. Returns every level's bits ORed together: a level that does not fit in `bits`
// leaves a bit above them.
uint32_t packLevels(const uint8_t *levels, uint32_t sampleBits, uint32_t width, uint32_t bits, uint8_t *packed);

// Builds one chunky line from each colour's packed row of levels.
void interleaveColours(const uint8_t *const *packedRows, uint32_t colours, uint32_t width, const LevelFormat &format,
                       uint8_t *line);

} // namespace tessera::cups
