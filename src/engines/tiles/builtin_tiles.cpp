// The table of built-in threshold tiles over the values that builtin_tiles_data.S assembles from
// builtin_tiles.bin. The data is generated once and committed; to regenerate it (about 7 minutes on 8 threads;
// the same bytes on every run and thread count):
//   cmake --build build --target tessera-tilegen
//   build/bin/tessera-tilegen --output src/engines/tiles/builtin_tiles.bin
// then set builtinTilesAdler32 below to the adler32 the tool prints (tools/tilegen/README.md).

#include "builtin_tiles.h"

#include <bit>
#include <cstdint>

// The file holds little-endian values and is used in place.
static_assert(std::endian::native == std::endian::little, "built-in tiles are stored little endian");

namespace tessera {

namespace {

constexpr uint32_t tileSizes[builtinTileCount] = {370, 372, 374, 376, 378, 380, 382, 384,
                                                  366, 372, 360, 384, 358, 356, 354, 352};

constexpr size_t valueOffset(uint32_t key) {
    size_t offset = 0;
    for (uint32_t k = 0; k < key; ++k) offset += size_t{tileSizes[k]} * tileSizes[k];
    return offset;
}

}  // namespace

}  // namespace tessera

// Defined in builtin_tiles_data.S. The bound makes the entries below constant addresses.
extern "C" {
__attribute__((visibility("hidden"))) extern const uint16_t
    tesseraBuiltinTileValues[tessera::valueOffset(tessera::builtinTileCount)];
__attribute__((visibility("hidden"))) extern const uint16_t tesseraBuiltinTileValuesEnd[];
}

namespace tessera {

namespace {

constexpr BuiltinTile tile(uint32_t key) {
    return {tileSizes[key], tileSizes[key], tesseraBuiltinTileValues + valueOffset(key)};
}

}  // namespace

constinit const uint32_t builtinTilesAdler32 = 0x390b1c6au;

constinit const BuiltinTile builtinTiles[builtinTileCount] = {
    tile(0), tile(1), tile(2),  tile(3),  tile(4),  tile(5),  tile(6),  tile(7),
    tile(8), tile(9), tile(10), tile(11), tile(12), tile(13), tile(14), tile(15),
};

const BuiltinTile& builtinTile(uint32_t tileKey) { return builtinTiles[tileKey]; }

std::span<const uint16_t> builtinTileValues() {
    const auto begin = reinterpret_cast<uintptr_t>(tesseraBuiltinTileValues);
    const auto end = reinterpret_cast<uintptr_t>(tesseraBuiltinTileValuesEnd);
    return {tesseraBuiltinTileValues, (end - begin) / sizeof(uint16_t)};
}

}  // namespace tessera
