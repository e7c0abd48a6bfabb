// The sixteen built-in dispersed-dot threshold tiles: constant data carried by the library, used by
// prepareTile when a threshold channel names no threshold data of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessera {

// One square tile of width x height threshold values (0 to 1023), row by row.
struct BuiltinTile {
    uint32_t width;
    uint32_t height;
    const uint16_t* values;
};

inline constexpr uint32_t builtinTileCount = 16;

// Indexed by tileKey: 0 to 7 for CORLA, Sorrel and Userset channels, 8 to 15 for VITRA channels, each
// by channel index mod 8.
extern const BuiltinTile builtinTiles[builtinTileCount];

// Entry `tileKey` of builtinTiles; tileKey is always below builtinTileCount.
const BuiltinTile& builtinTile(uint32_t tileKey);

// All tile values as the library carries them: the tiles in key order, back to back.
std::span<const uint16_t> builtinTileValues();

// Adler-32 of those values as little-endian bytes, i.e. of builtin_tiles.bin.
extern const uint32_t builtinTilesAdler32;

}  // namespace tessera
