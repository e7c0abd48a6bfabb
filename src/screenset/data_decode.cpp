// Decoder of encrypted screenset data files and its inverse. The container is one unbroken run of
// base64 text; the ciphertext inside it is decrypted with key and IV derived by OpenSSL's classic
// passphrase-to-key function from the kind word, the passphrase suffix and the salt.
#include "screenset/data_decode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "frame/context.h"

namespace tessera {

namespace {

constexpr int kIterations = 1000;
constexpr int kKeyLength = 32;
constexpr size_t kMaxPassphrase = 255;
// EVP_DecodeBlock and EVP_EncodeBlock take int lengths: large texts go through them in slices.
constexpr size_t kSliceGroups = size_t{1} << 20;
// Ciphertexts must leave room for a block and the terminator within the int counts of the cipher calls.
constexpr size_t kMaxCiphertext = static_cast<size_t>(INT_MAX) - 2 * EVP_MAX_BLOCK_LENGTH;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Passphrase, key and IV of one call; wiped when the call ends.
struct KeyMaterial {
    char passphrase[kMaxPassphrase + 1];
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial &) = delete;
    KeyMaterial &operator=(const KeyMaterial &) = delete;
    ~KeyMaterial() { OPENSSL_cleanse(this, sizeof *this); }
};

const char *kindWord(const LibrarySettings &settings, DataKind kind) {
    switch (kind) {
    case DataKind::Calibration: return settings.calibrationKeyWord;
    case DataKind::ThresholdCell: return settings.thresholdKeyWord;
    }
    return nullptr;
}

bool isBase64Character(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The passphrase of the kind; false when a part of it is not configured or it is too long.
bool buildPassphrase(const LibrarySettings &settings, DataKind kind, KeyMaterial &material, int &length) {
    const char *word = kindWord(settings, kind);
    if (!word || word[0] == '\0' || settings.passphraseSuffix[0] == '\0') return false;
    const size_t wordLength = std::strlen(word);
    const size_t suffixLength = std::strlen(settings.passphraseSuffix);
    if (wordLength + suffixLength > kMaxPassphrase) return false;
    std::memcpy(material.passphrase, word, wordLength);
    std::memcpy(material.passphrase + wordLength, settings.passphraseSuffix, suffixLength + 1);
    length = static_cast<int>(wordLength + suffixLength);
    return true;
}

// Selects cipher and digest and derives key and IV; null unless the derivation gives a 32-byte key.
const EVP_CIPHER *deriveKey(const LibrarySettings &settings, KeyMaterial &material, int passphraseLength) {
    if (!settings.cipherSaltSet) return nullptr;
    const EVP_CIPHER *cipher = EVP_get_cipherbyname(settings.cipherName);
    if (!cipher) return nullptr;
    const EVP_MD *digest = EVP_get_digestbyname(settings.digestName);
    if (!digest) return nullptr;
    const int keyLength = EVP_BytesToKey(cipher, digest, settings.cipherSalt,
                                         reinterpret_cast<const unsigned char *>(material.passphrase), passphraseLength,
                                         kIterations, material.key, material.iv);
    return keyLength == kKeyLength ? cipher : nullptr;
}

// The kind's passphrase, then cipher, key and IV; null when a parameter is missing or the key is not 32 bytes.
const EVP_CIPHER *cipherAndKey(const LibrarySettings &settings, DataKind kind, KeyMaterial &material) {
    int passphraseLength = 0;
    if (!buildPassphrase(settings, kind, material, passphraseLength)) return nullptr;
    return deriveKey(settings, material, passphraseLength);
}

// Decodes n validated base64 characters (n mod 4 != 1) into a new buffer.
bool decodeBase64(const uint8_t *text, size_t n, TracedPtr<uint8_t> &out, size_t &outLength) {
    const size_t groups = n / 4;
    const size_t tail = n % 4;
    outLength = 3 * groups + (tail ? tail - 1 : 0);
    if (outLength > kMaxCiphertext) return false;
    out = makeTraced<uint8_t>(outLength);
    if (!out) return false;
    uint8_t *to = out.get();
    for (size_t done = 0; done < groups;) {
        const size_t slice = groups - done < kSliceGroups ? groups - done : kSliceGroups;
        const int wrote = EVP_DecodeBlock(to, text + 4 * done, static_cast<int>(4 * slice));
        if (wrote != static_cast<int>(3 * slice)) return false;
        to += 3 * slice;
        done += slice;
    }
    if (tail) {
        // EVP_DecodeBlock wants whole groups; "=" pads the last one with zero bits, and the bytes they
        // would give are not part of the data.
        unsigned char group[4] = {'=', '=', '=', '='};
        std::memcpy(group, text + 4 * groups, tail);
        unsigned char bytes[3];
        if (EVP_DecodeBlock(bytes, group, 4) != 3) return false;
        std::memcpy(to, bytes, tail - 1);
    }
    return true;
}

bool decode(const LibrarySettings &settings, DataKind kind, const uint8_t *bytes, size_t length,
            TracedPtr<uint8_t> &plaintext, size_t &plaintextLength) {
    const char *word = kindWord(settings, kind);
    if (!bytes || length == 0 || !word || word[0] == '\0') return false;

    size_t n = 0;
    while (n < length && bytes[n] != '=') {
        if (!isBase64Character(bytes[n])) return false;
        ++n;
    }
    if (n % 4 == 1) return false;
    TracedPtr<uint8_t> ciphertext;
    size_t ciphertextLength = 0;
    if (!decodeBase64(bytes, n, ciphertext, ciphertextLength)) return false;

    KeyMaterial material;
    const EVP_CIPHER *cipher = cipherAndKey(settings, kind, material);
    if (!cipher) return false;

    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    if (!EVP_DecryptInit_ex(context.get(), cipher, nullptr, material.key, material.iv)) return false;
    const size_t capacity = ciphertextLength + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)) + 1;
    TracedPtr<uint8_t> output = makeTraced<uint8_t>(capacity);
    if (!output) return false;
    int updateCount = 0;
    if (!EVP_DecryptUpdate(context.get(), output.get(), &updateCount, ciphertext.get(),
                           static_cast<int>(ciphertextLength))) {
        return false;
    }
    int finalCount = 0;
    if (!EVP_DecryptFinal_ex(context.get(), output.get() + updateCount, &finalCount)) return false;
    context.reset();

    const size_t count = static_cast<size_t>(updateCount) + static_cast<size_t>(finalCount);
    if (count >= capacity) return false;
    output.get()[count] = 0;
    TracedPtr<uint8_t> result = makeTraced<uint8_t>(count + 1);
    if (!result) return false;
    std::memcpy(result.get(), output.get(), count + 1);
    plaintext = std::move(result);
    plaintextLength = count;
    return true;
}

// Base64 with "=" padding and no line breaks.
void appendBase64(const uint8_t *bytes, size_t length, std::string &text) {
    const size_t start = text.size();
    text.resize(start + 4 * ((length + 2) / 3) + 1);
    char *to = text.data() + start;
    for (size_t done = 0; done < length;) {
        const size_t slice = length - done < 3 * kSliceGroups ? length - done : 3 * kSliceGroups;
        to += EVP_EncodeBlock(reinterpret_cast<unsigned char *>(to), bytes + done, static_cast<int>(slice));
        done += slice;
    }
    text.resize(static_cast<size_t>(to - text.data()));
}

} // namespace

bool decodeDataFile(const LibrarySettings &settings, DataKind kind, const uint8_t *bytes, size_t length,
                    TracedPtr<uint8_t> &plaintext, size_t &plaintextLength) {
    if (decode(settings, kind, bytes, length, plaintext, plaintextLength)) return true;
    plaintext.reset();
    plaintextLength = 0;
    return false;
}

int32_t plaintextOf(const LibrarySettings &settings, DataKind kind, bool stored, const uint8_t *&bytes,
                    size_t &length, TracedPtr<uint8_t> &plaintext) {
    if (stored) return TesseraOk;
    size_t plaintextLength = 0;
    if (!decodeDataFile(settings, kind, bytes, length, plaintext, plaintextLength) || plaintextLength == 0) {
        return TesseraErrDecodeFailed;
    }
    bytes = plaintext.get();
    length = plaintextLength;
    return TesseraOk;
}

bool encodeDataFile(const LibrarySettings &settings, DataKind kind, const uint8_t *plaintext, size_t length,
                    std::string &container) {
    if ((!plaintext && length != 0) || length > kMaxCiphertext - EVP_MAX_BLOCK_LENGTH) return false;
    KeyMaterial material;
    const EVP_CIPHER *cipher = cipherAndKey(settings, kind, material);
    if (!cipher) return false;

    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    if (!EVP_EncryptInit_ex(context.get(), cipher, nullptr, material.key, material.iv)) return false;
    const size_t capacity = length + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher));
    TracedPtr<uint8_t> ciphertext = makeTraced<uint8_t>(capacity);
    if (!ciphertext) return false;
    int updateCount = 0;
    if (length != 0 &&
        !EVP_EncryptUpdate(context.get(), ciphertext.get(), &updateCount, plaintext, static_cast<int>(length))) {
        return false;
    }
    int finalCount = 0;
    if (!EVP_EncryptFinal_ex(context.get(), ciphertext.get() + updateCount, &finalCount)) return false;

    std::string text;
    appendBase64(ciphertext.get(), static_cast<size_t>(updateCount) + static_cast<size_t>(finalCount), text);
    container = std::move(text);
    return true;
}

} // namespace tessera
