// Encrypted screenset data files: a base64 container around a block-cipher ciphertext whose key and IV
// are derived from a passphrase (the data kind's word followed by a suffix) and a salt, all taken from
// the start-up settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/trace.h"

namespace tessera {

struct LibrarySettings;

enum class DataKind { Calibration, ThresholdCell };

// Decodes an encrypted container; on success `plaintext` holds the plaintext plus one zero byte.
// False when a parameter of the kind is not set or the container or its ciphertext is bad; `plaintext`
// is then empty and `plaintextLength` 0.
bool decodeDataFile(const LibrarySettings &settings, DataKind kind, const uint8_t *bytes, size_t length,
                    TracedPtr<uint8_t> &plaintext, size_t &plaintextLength);

// The bytes a loader parses: as stored when `stored` is true (the start-up setting keeps that kind in
// the clear), else the decoded plaintext, held in `plaintext`. TesseraErrDecodeFailed (17) when decoding
// fails or yields nothing.
int32_t plaintextOf(const LibrarySettings &settings, DataKind kind, bool stored, const uint8_t *&bytes,
                    size_t &length, TracedPtr<uint8_t> &plaintext);

// The inverse (for tests and tools): plaintext to base64 container text.
bool encodeDataFile(const LibrarySettings &settings, DataKind kind, const uint8_t *plaintext, size_t length,
                    std::string &container);

} // namespace tessera
