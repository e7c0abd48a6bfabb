// Header checks, colour split and level packing of the CUPS raster filter.
#include "page_format.h"

#include <algorithm>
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
    case CUPS_CSPACE_SW: lightValued = true; colours = 1; return true;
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

uint32_t sampleAt(const uint8_t *row, uint32_t sampleBits, uint64_t index) {
    if (sampleBits == 8) return row[index];
    uint16_t word;
    std::memcpy(&word, row + 2 * index, 2);
    return word;
}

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
    if (order > CUPS_ORDER_PLANAR) return field("cupsColorOrder", order) + " is not chunky (0), banded (1) or planar (2)";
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
    f.lines = contone.lines;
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

void takeColour(const ContoneFormat &format, const uint8_t *line, uint32_t colour, uint8_t *row) {
    const uint64_t bytes = format.bits / 8;
    switch (format.order) {
    case CUPS_ORDER_CHUNKED:
        if (bytes == 1) {
            for (uint64_t x = 0; x < format.width; ++x)
                row[x] = line[x * format.colours + colour];
        } else {
            for (uint64_t x = 0; x < format.width; ++x)
                std::memcpy(row + 2 * x, line + 2 * (x * format.colours + colour), 2);
        }
        break;
    case CUPS_ORDER_BANDED: std::memcpy(row, line + colour * format.sampleRow, format.sampleRow); break;
    default: std::memcpy(row, line, format.sampleRow); break;
    }
    if (!format.lightValued) return;
    if (bytes == 1) {
        for (uint64_t x = 0; x < format.width; ++x)
            row[x] = static_cast<uint8_t>(255 - row[x]);
    } else {
        for (uint64_t x = 0; x < format.width; ++x) {
            uint16_t word;
            std::memcpy(&word, row + 2 * x, 2);
            word = static_cast<uint16_t>(65535 - word);
            std::memcpy(row + 2 * x, &word, 2);
        }
    }
}

uint32_t packLevels(const uint8_t *levels, uint32_t sampleBits, uint32_t width, uint32_t bits, uint8_t *packed) {
    uint32_t largest = 0;
    if (bits == 8) {
        for (uint64_t x = 0; x < width; ++x) {
            const uint32_t v = sampleAt(levels, sampleBits, x);
            largest = std::max(largest, v);
            packed[x] = static_cast<uint8_t>(v);
        }
        return largest;
    }
    std::memset(packed, 0, bytesFor(uint64_t{width} * bits));
    const uint32_t mask = (1u << bits) - 1;
    for (uint64_t x = 0; x < width; ++x) {
        const uint32_t v = sampleAt(levels, sampleBits, x);
        largest = std::max(largest, v);
        const uint64_t at = x * bits;
        packed[at >> 3] |= static_cast<uint8_t>((v & mask) << (8 - bits - (at & 7)));
    }
    return largest;
}

void interleaveColours(const uint8_t *const *packedRows, uint32_t colours, uint32_t width, const LevelFormat &format,
                       uint8_t *line) {
    if (format.bits == 8) {
        for (uint32_t c = 0; c < colours; ++c) {
            const uint8_t *row = packedRows[c];
            for (uint64_t x = 0; x < width; ++x)
                line[x * colours + c] = row[x];
        }
        return;
    }
    // Below 8 bits a value never straddles a byte: pixels and colour positions are multiples of `bits`.
    std::memset(line, 0, format.lineBytes);
    const uint32_t bits = format.bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t c = 0; c < colours; ++c) {
        const uint8_t *row = packedRows[c];
        for (uint64_t x = 0; x < width; ++x) {
            const uint64_t from = x * bits;
            const uint32_t v = (row[from >> 3] >> (8 - bits - (from & 7))) & mask;
            const uint64_t to = (x * format.slots + format.firstSlot + c) * bits;
            line[to >> 3] |= static_cast<uint8_t>(v << (8 - bits - (to & 7)));
        }
    }
}

} // namespace tessera::cups
