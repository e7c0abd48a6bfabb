# Built-in threshold tiles: the committed tile data, assembled into the library, and the table over it.
# Included from the engines' CMake; appends its sources to TESSERA_ENGINES_EXTRA_SOURCES. Needs the ASM
# language enabled at the top level (project(... LANGUAGES C CXX ASM)).

get_property(_tessera_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST _tessera_languages)
    message(FATAL_ERROR "tiles.cmake: the built-in tiles are assembled from builtin_tiles_data.S; "
                        "add ASM to the project's languages")
endif()
unset(_tessera_languages)

set(_tessera_tiles_dir "${CMAKE_CURRENT_LIST_DIR}")

# The assembler reads the data with .incbin, which no dependency scanner sees: name the file explicitly
# so that a regenerated builtin_tiles.bin reassembles the object. The properties are set in the including
# directory and at the project's top, where the library target may be defined.
set_source_files_properties("${_tessera_tiles_dir}/builtin_tiles_data.S"
    DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}"
    PROPERTIES
        OBJECT_DEPENDS "${_tessera_tiles_dir}/builtin_tiles.bin"
        COMPILE_DEFINITIONS "TESSERA_BUILTIN_TILES_BIN=\"${_tessera_tiles_dir}/builtin_tiles.bin\"")

list(APPEND TESSERA_ENGINES_EXTRA_SOURCES
    "${_tessera_tiles_dir}/builtin_tiles_data.S"
    "${_tessera_tiles_dir}/builtin_tiles.cpp")
unset(_tessera_tiles_dir)
