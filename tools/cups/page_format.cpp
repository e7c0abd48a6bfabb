// Header checks, colour split and level packing of the CUPS raster filter.
#include "page_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessera::cups {
namespace {

// The largest width or height the library screens.
constexpr uint32_t kMaxSide = 1000000;

// Colours per pixel of the spaces the filter screens; false for any other space.
bool coloursOf(unsigned space, uint32_t &colours, bool &lightValued) {
    lightValued = false;
    switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
        lightValued = true;
        colours = 1;
        return true;
    case CUPS_CSPACE_K: colours = 1; return true;
    case CUPS_CSPACE_CMY: colours = 3; return true;
    case CUPS_CSPACE_CMYK:
    case CUPS_CSPACE_KCMY: colours = 4; return true;
    default: break;
    }
    if (space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF) {
        colours = space - CUPS_CSPACE_DEVICE1 + 1;
        return true;
    }
    return false;
}

// An enumerated header field as the number the stream holds: the stream may hold any 32-bit value, and
// reading one the enumeration does not name through its own type is undefined.
template <typename Enum> unsigned rawField(const Enum &field) {
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

std::string field(const char *name, uint64_t value) { return std::string(name) + " " + std::to_string(value); }

uint64_t bytesFor(uint64_t bits) { return (bits + 7) / 8; }

} // namespace

std::string readContoneFormat(const cups_page_header2_t &header, ContoneFormat &format) {
    ContoneFormat f;
    const unsigned space = rawField(header.cupsColorSpace);
    if (!coloursOf(space, f.colours, f.lightValued))
        return field("cupsColorSpace", space) + " is not one the filter screens (K, W, sGray, CMY, CMYK, KCMY or "
                                                "DeviceN of 1 to 15 colours)";
    if (header.cupsBitsPerColor != 8 && header.cupsBitsPerColor != 16)
        return field("cupsBitsPerColor", header.cupsBitsPerColor) + ": the filter screens 8 or 16 bits per colour";
    f.bits = header.cupsBitsPerColor;
    const unsigned order = rawField(header.cupsColorOrder);
    if (order > CUPS_ORDER_PLANAR)
        return field("cupsColorOrder", order) + " is not chunky (0), banded (1) or planar (2)";
    f.order = static_cast<cups_order_t>(order);
    if (header.cupsWidth == 0 || header.cupsWidth > kMaxSide)
        return field("cupsWidth", header.cupsWidth) + " is outside 1 to 1000000";
    if (header.cupsHeight == 0 || header.cupsHeight > kMaxSide)
        return field("cupsHeight", header.cupsHeight) + " is outside 1 to 1000000";
    f.width = header.cupsWidth;
    f.height = header.cupsHeight;
    if (header.cupsNumColors != 0 && header.cupsNumColors != f.colours)
        return field("cupsNumColors", header.cupsNumColors) + " does not match the " + std::to_string(f.colours) +
               " colours of cupsColorSpace " + std::to_string(space);
    // Every factor is bounded above (width 10^6, 16 bits, 15 colours), so these products fit easily.
    const bool chunky = f.order == CUPS_ORDER_CHUNKED;
    const uint64_t pixelBits = chunky ? uint64_t{f.bits} * f.colours : f.bits;
    if (header.cupsBitsPerPixel != pixelBits)
        return field("cupsBitsPerPixel", header.cupsBitsPerPixel) + " should be " + std::to_string(pixelBits);
    f.sampleRow = uint64_t{f.width} * (f.bits / 8);
    f.lineBytes = f.order == CUPS_ORDER_PLANAR ? f.sampleRow : f.sampleRow * f.colours;
    if (header.cupsBytesPerLine != f.lineBytes)
        return field("cupsBytesPerLine", header.cupsBytesPerLine) + " should be " + std::to_string(f.lineBytes) +
               " for " + std::to_string(f.width) + " pixels";
    f.lines = f.order == CUPS_ORDER_PLANAR ? uint64_t{f.height} * f.colours : f.height;
    format = f;
    return "";
}

uint32_t levelBitsFor(uint64_t maxDrops) {
    if (maxDrops <= 1) return 1;
    if (maxDrops <= 3) return 2;
    if (maxDrops <= 255) return 8;
    return 0;
}

LevelFormat levelFormatFor(const ContoneFormat &contone, uint32_t bits) {
    LevelFormat f;
    const uint32_t n = contone.colours;
    if (contone.order == CUPS_ORDER_CHUNKED && bits < 8 && n != 1 && n != 3 && n != 4) bits = 8;
    f.bits = bits;
    f.packedRow = bytesFor(uint64_t{contone.width} * bits);
    switch (contone.order) {
    case CUPS_ORDER_CHUNKED:
        f.slots = n == 3 && bits < 8 ? 4 : n;
        f.firstSlot = f.slots - n;
        f.bitsPerPixel = bits * f.slots;
        f.lineBytes = bytesFor(uint64_t{contone.width} * f.bitsPerPixel);
        break;
    case CUPS_ORDER_BANDED:
        f.slots = 1;
        f.bitsPerPixel = bits;
        f.lineBytes = f.packedRow * n;
        break;
    default:
        f.slots = 1;
        f.bitsPerPixel = bits;
        f.lineBytes = f.packedRow;
        break;
    }
    return f;
}

cups_page_header2_t levelHeader(const cups_page_header2_t &contone, const LevelFormat &levels) {
    cups_page_header2_t header = contone;
    header.cupsBitsPerColor = levels.bits;
    header.cupsBitsPerPixel = levels.bitsPerPixel;
    header.cupsBytesPerLine = static_cast<unsigned>(levels.lineBytes);
    return header;
}

namespace {

// Light becomes ink: full scale less the value.
void invertRow(uint8_t *row, uint64_t samples, uint32_t bits) {
    if (bits == 8) {
        for (uint64_t x = 0; x < samples; ++x)
            row[x] = static_cast<uint8_t>(255 - row[x]);
        return;
    }
    for (uint64_t x = 0; x < samples; ++x) {
        uint16_t word;
        std::memcpy(&word, row + 2 * x, 2);
        word = static_cast<uint16_t>(65535 - word);
        std::memcpy(row + 2 * x, &word, 2);
    }
}

// De-interleaves chunky pixels of `n` samples of T in one pass; n known at compile time for the usual
// counts. The row pointers are copied first: stores through them may alias anything, the copies not.
template <typename T, uint32_t N>
void splitChunky(const uint8_t *line, uint64_t width, uint32_t n, uint8_t *const *rows) {
    constexpr uint32_t kMaxColours = 15;
    const uint32_t colours = N != 0 ? N : n;
    uint8_t *out[N != 0 ? N : kMaxColours];
    for (uint32_t c = 0; c < colours; ++c)
        out[c] = rows[c];
    for (uint64_t x = 0; x < width; ++x)
        for (uint32_t c = 0; c < colours; ++c)
            std::memcpy(out[c] + x * sizeof(T), line + (x * colours + c) * sizeof(T), sizeof(T));
}

// Four 8-bit colours, a pixel at a time as one little-endian word.
void splitFourBytes(const uint8_t *line, uint64_t width, uint8_t *const *rows) {
    uint8_t *c0 = rows[0], *c1 = rows[1], *c2 = rows[2], *c3 = rows[3];
    for (uint64_t x = 0; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, line + 4 * x, 4);
        c0[x] = static_cast<uint8_t>(pixel);
        c1[x] = static_cast<uint8_t>(pixel >> 8);
        c2[x] = static_cast<uint8_t>(pixel >> 16);
        c3[x] = static_cast<uint8_t>(pixel >> 24);
    }
}

template <typename T> void splitChunky(const uint8_t *line, uint64_t width, uint32_t n, uint8_t *const *rows) {
    if constexpr (sizeof(T) == 1 && std::endian::native == std::endian::little) {
        if (n == 4) return splitFourBytes(line, width, rows);
    }
    switch (n) {
    case 3: splitChunky<T, 3>(line, width, n, rows); break;
    case 4: splitChunky<T, 4>(line, width, n, rows); break;
    default: splitChunky<T, 0>(line, width, n, rows); break;
    }
}

// Packs `perByte` levels into each byte, the first in the most significant bits.
template <typename T, uint32_t Bits> uint32_t packBelowByte(const uint8_t *levels, uint64_t width, uint8_t *packed) {
    constexpr uint32_t perByte = 8 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1;
    uint32_t seen = 0;
    const uint64_t whole = width / perByte;
    for (uint64_t k = 0; k < whole; ++k) {
        T v[perByte];
        std::memcpy(v, levels + k * perByte * sizeof(T), sizeof v);
        uint32_t byte = 0;
        for (uint32_t i = 0; i < perByte; ++i) {
            seen |= v[i];
            byte = (byte << Bits) | (v[i] & mask);
        }
        packed[k] = static_cast<uint8_t>(byte);
    }
    const uint64_t left = width - whole * perByte;
    if (left != 0) {
        uint32_t byte = 0;
        for (uint64_t i = 0; i < left; ++i) {
            T v;
            std::memcpy(&v, levels + (whole * perByte + i) * sizeof(T), sizeof v);
            seen |= v;
            byte = (byte << Bits) | (v & mask);
        }
        packed[whole] = static_cast<uint8_t>(byte << (Bits * (perByte - left)));
    }
    return seen;
}

// The same for 8-bit levels, eight at a time in one little-endian word: neighbouring levels are
// merged pairwise into ever wider lanes (2 x 2 bits, then 2 x 4 bits, ...), each lane ending up with
// its levels first in the most significant bits. The rest of the row goes through packBelowByte.
template <uint32_t Bits> uint32_t packWordsBelowByte(const uint8_t *levels, uint64_t width, uint8_t *packed) {
    constexpr uint64_t kLevelMask = Bits == 2 ? 0x0303030303030303u : 0x0101010101010101u;
    uint64_t seen = 0;
    const uint64_t words = width / 8;
    for (uint64_t k = 0; k < words; ++k) {
        uint64_t w;
        std::memcpy(&w, levels + 8 * k, 8);
        seen |= w;
        w &= kLevelMask;
        w = ((w << Bits) | (w >> 8)) & (Bits == 2 ? 0x000f000f000f000fu : 0x0003000300030003u);
        w = ((w << (2 * Bits)) | (w >> 16)) & (Bits == 2 ? 0x000000ff000000ffu : 0x0000000f0000000fu);
        if constexpr (Bits == 2) {
            packed[2 * k] = static_cast<uint8_t>(w);
            packed[2 * k + 1] = static_cast<uint8_t>(w >> 32);
        } else {
            packed[k] = static_cast<uint8_t>((w << 4) | (w >> 32));
        }
    }
    for (uint32_t shift = 8; shift < 64; shift += 8)
        seen |= seen >> shift;
    const uint64_t done = words * 8;
    return static_cast<uint32_t>(seen & 0xff) |
           packBelowByte<uint8_t, Bits>(levels + done, width - done, packed + done * Bits / 8);
}

template <typename T> uint32_t packLevelsOf(const uint8_t *levels, uint64_t width, uint32_t bits, uint8_t *packed) {
    if constexpr (sizeof(T) == 1 && std::endian::native == std::endian::little) {
        if (bits == 1) return packWordsBelowByte<1>(levels, width, packed);
        if (bits == 2) return packWordsBelowByte<2>(levels, width, packed);
    }
    if (bits == 1) return packBelowByte<T, 1>(levels, width, packed);
    if (bits == 2) return packBelowByte<T, 2>(levels, width, packed);
    uint32_t seen = 0;
    for (uint64_t x = 0; x < width; ++x) {
        T v;
        std::memcpy(&v, levels + x * sizeof(T), sizeof(T));
        seen |= v;
        packed[x] = static_cast<uint8_t>(v);
    }
    return seen;
}

// What a packed byte of one colour's levels puts into the four bytes of chunky pixels it covers, with
// the colour in the last position of each pixel (shift it left into its own): at 2 bits byte j gets
// level j of the packed byte; at 1 bit byte j gets levels 2j and 2j + 1 in its two half bytes. The
// words are made through memory, so they are right in either byte order.
struct ChunkySpread {
    uint32_t word[256];
    explicit ChunkySpread(uint32_t bits) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint8_t bytes[4];
            for (uint32_t j = 0; j < 4; ++j) {
                bytes[j] = bits == 2 ? static_cast<uint8_t>((b >> (6 - 2 * j)) & 3)
                                     : static_cast<uint8_t>(((b >> (7 - 2 * j)) & 1) << 4 | ((b >> (6 - 2 * j)) & 1));
            }
            std::memcpy(&word[b], bytes, 4);
        }
    }
};

} // namespace

void splitColours(const ContoneFormat &format, const uint8_t *line, uint8_t *const *rows) {
    const uint32_t n = format.colours;
    switch (format.order) {
    case CUPS_ORDER_CHUNKED:
        if (n == 1)
            std::memcpy(rows[0], line, format.sampleRow);
        else if (format.bits == 8)
            splitChunky<uint8_t>(line, format.width, n, rows);
        else
            splitChunky<uint16_t>(line, format.width, n, rows);
        break;
    case CUPS_ORDER_BANDED:
        for (uint32_t c = 0; c < n; ++c)
            std::memcpy(rows[c], line + c * format.sampleRow, format.sampleRow);
        break;
    default: std::memcpy(rows[0], line, format.sampleRow); break;
    }
    // Only W and sGray carry light, and they have one colour.
    if (format.lightValued) invertRow(rows[0], format.width, format.bits);
}

uint32_t packLevels(const uint8_t *levels, uint32_t sampleBits, uint32_t width, uint32_t bits, uint8_t *packed) {
    return sampleBits == 8 ? packLevelsOf<uint8_t>(levels, width, bits, packed)
                           : packLevelsOf<uint16_t>(levels, width, bits, packed);
}

void interleaveColours(const uint8_t *const *packedRows, uint32_t colours, uint32_t width, const LevelFormat &format,
                       uint8_t *line) {
    if (colours == 1) {
        std::memcpy(line, packedRows[0], format.lineBytes);
        return;
    }
    if (format.bits == 8) {
        for (uint32_t c = 0; c < colours; ++c) {
            const uint8_t *row = packedRows[c];
            for (uint64_t x = 0; x < width; ++x)
                line[x * colours + c] = row[x];
        }
        return;
    }
    // Below 8 bits chunky pages have 3 or 4 colours in four positions (levelFormatFor): a pixel is a
    // byte at 2 bits, a half byte at 1 bit, and each packed byte of a colour covers four line bytes.
    static const ChunkySpread spread2(2), spread1(1);
    const uint32_t *spread = format.bits == 2 ? spread2.word : spread1.word;
    uint32_t shift[4];
    for (uint32_t c = 0; c < colours; ++c)
        shift[c] = format.bits * (format.slots - 1 - format.firstSlot - c);
    const uint8_t *rows[4];
    for (uint32_t c = 0; c < colours; ++c)
        rows[c] = packedRows[c];
    auto group = [&](uint64_t k) {
        uint32_t word = 0;
        for (uint32_t c = 0; c < colours; ++c)
            word |= spread[rows[c][k]] << shift[c];
        return word;
    };
    // Every packed byte but the last covers four whole line bytes; the last may cover fewer.
    const uint64_t whole = format.lineBytes / 4;
    for (uint64_t k = 0; k < whole; ++k) {
        const uint32_t word = group(k);
        std::memcpy(line + 4 * k, &word, 4);
    }
    if (whole < format.packedRow) {
        const uint32_t word = group(whole);
        std::memcpy(line + 4 * whole, &word, format.lineBytes - 4 * whole);
    }
}

} // namespace tessera::cups
