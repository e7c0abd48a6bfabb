/* The built-in threshold tile values, assembled into read-only data straight from builtin_tiles.bin:
   the sixteen tiles in key order, each width x height little-endian 16-bit values, row by row. */

#ifndef TESSERA_BUILTIN_TILES_BIN
#define TESSERA_BUILTIN_TILES_BIN "builtin_tiles.bin"
#endif

    .section .rodata
    .balign 64
    .globl tesseraBuiltinTileValues
    .hidden tesseraBuiltinTileValues
    .type tesseraBuiltinTileValues, @object
tesseraBuiltinTileValues:
    .incbin TESSERA_BUILTIN_TILES_BIN
    .globl tesseraBuiltinTileValuesEnd
    .hidden tesseraBuiltinTileValuesEnd
    .type tesseraBuiltinTileValuesEnd, @object
tesseraBuiltinTileValuesEnd:
    .size tesseraBuiltinTileValues, tesseraBuiltinTileValuesEnd - tesseraBuiltinTileValues
    .size tesseraBuiltinTileValuesEnd, 0

    .section .note.GNU-stack,"",@progbits
