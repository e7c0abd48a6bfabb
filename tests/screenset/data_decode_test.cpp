// Encrypted data files: round trips, the container's base64 rules, the parameters each decode needs,
// and containers made by an encoder outside the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "frame/context.h"
#include "frame/tessera.h"
#include "screenset/data_decode.h"
#include "support/library_fixture.h"

namespace tessera {
namespace {

// Demonstration parameters: they protect nothing and are used only by these tests.
constexpr const char *kCalibrationWord = "Kalibr";
// Its length of 3 enters the passphrase limit test: with a suffix of 252 characters the sum is
// 255, with 253 it is 256.
constexpr const char *kThresholdWord = "Mlt";
// The 36 characters run from index 0 to 35; the "other suffix" case overwrites index 35, turning
// the final 0 into 1.
constexpr const char *kSuffix = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// The started-library test spells the same eight bytes as hex text in its settings. The two
// spellings must agree, because the outside containers are decoded with both.
constexpr uint8_t kSalt[8] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18};

// Containers made without the library, by tools/encrypted-fixture/make_container.py (key and IV from the
// passphrase-to-key recurrence written with hashlib, encryption by `openssl enc -aes-256-cbc -K .. -iv ..
// -a -A`):
//   make_container.py --word Mlt --suffix 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 --salt a1b2c3d4e5f60718
//       --text $'%%CellWidth: 2\n%%CellHeight: 2\n%%DataRange: 3\n0 2\n3 1\n'
//   make_container.py --word Kalibr --suffix 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 --salt a1b2c3d4e5f60718
//       --text 'calibration rows 0 341 682 1023'
struct OutsideContainer {
    // Chooses the key word, so it must match the --word given to the tool for this container.
    DataKind kind;
    const char *plaintext;
    const char *container;
};
// The containers depend on the words, suffix and salt above; changing one of those means making
// both again. The first plaintext has 54 bytes, padded to 64 and written as 88 base64 characters;
// the second has 31, padded to 32 and written as 44.
const OutsideContainer kOutsideContainers[] = {
    {DataKind::ThresholdCell, "%%CellWidth: 2\n%%CellHeight: 2\n%%DataRange: 3\n0 2\n3 1\n",
     "R0IwTT8siwqHF7e9Dndt/f0f2eRLjXfxrKsHAvvcFBdvLsMPEEMwmQYQHdV0CPyBi5l04CGaS4lkazCY8gbvuA=="},
    {DataKind::Calibration, "calibration rows 0 341 682 1023", "NeeF5xKhc5d9HggElDNVb63Sxk8MOkfPbf40HSfqF6c="},
};

// The text must be shorter than the field so that its closing zero fits too. ASSERT_LT returns
// from this helper alone: with a text that is too long the field keeps its old content, the test
// is marked as failed and the caller goes on.
void setText(char *field, size_t capacity, const std::string &text) {
    ASSERT_LT(text.size(), capacity);
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// Fills the settings directly, without the settings parser, so the decoder can be tested with no
// library started. The struct starts zeroed, which leaves the fields not named here empty.
LibrarySettings demonstrationSettings() {
    LibrarySettings s{};
    setText(s.calibrationKeyWord, sizeof s.calibrationKeyWord, kCalibrationWord);
    setText(s.thresholdKeyWord, sizeof s.thresholdKeyWord, kThresholdWord);
    setText(s.passphraseSuffix, sizeof s.passphraseSuffix, kSuffix);
    std::memcpy(s.cipherSalt, kSalt, sizeof kSalt);
    // The flag counts apart from the bytes: the "salt not set" case clears it, keeps the bytes,
    // and expects both kinds to fail.
    s.cipherSaltSet = true;
    setText(s.cipherName, sizeof s.cipherName, "aes-256-cbc");
    setText(s.digestName, sizeof s.digestName, "sha256");
    return s;
}

// The plaintext is a copy, so it outlives the decoder's buffer, which is released when decodeText
// returns.
struct Decoded {
    bool ok = false;
    std::string plaintext;
    bool terminated = false;
};

// Decodes one container and checks on each failure that the caller gets no buffer and a zero
// length. Tests that expect a failure therefore need to look at ok alone.
Decoded decodeText(const LibrarySettings &s, DataKind kind, const std::string &container) {
    TracedPtr<uint8_t> buffer;
    // Starts with a value other than zero, so that finding 0 after a failure proves decodeDataFile
    // wrote it.
    size_t length = 12345;
    Decoded d;
    d.ok = decodeDataFile(s, kind, reinterpret_cast<const uint8_t *>(container.data()), container.size(), buffer,
                          length);
    if (!d.ok) {
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(length, 0u);
        return d;
    }
    // Taken by length and not as a C string, because the round-trip patterns contain zero bytes.
    d.plaintext.assign(reinterpret_cast<const char *>(buffer.get()), length);
    // Reads the byte just past the plaintext: the buffer must hold length + 1 bytes, and the
    // length leaves the closing zero out. For an empty plaintext this is byte 0.
    d.terminated = buffer.get()[length] == 0;
    return d;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns a
// value. After a failed encode the test goes on with whatever the container then holds.
std::string encodeText(const LibrarySettings &s, DataKind kind, const std::string &plaintext) {
    std::string container;
    EXPECT_TRUE(encodeDataFile(s, kind, reinterpret_cast<const uint8_t *>(plaintext.data()), plaintext.size(),
                               container));
    return container;
}

// Makes bytes that reveal shifted or swapped blocks. As 7 is odd, each full run of 256 bytes holds
// every value once, and i / 256 moves the next run by one: byte 0 is 0, byte 1 is 7, byte 255 is
// 249, byte 256 is 1.
std::string bytePattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return bytes;
}

TEST(DataDecode, RoundTripsBothKindsAtBlockEdgesAndZeroTerminates) {
    const LibrarySettings s = demonstrationSettings();
    for (DataKind kind : {DataKind::Calibration, DataKind::ThresholdCell}) {
        // Around the cipher block and the base64 group, and a raw web table of three 1024-byte rows.
        for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{47}, size_t{3072},
                              size_t{100000}}) {
            // Block padding adds 1 to 16 bytes, so an empty plaintext still gives a 16-byte
            // ciphertext, 15 bytes give 16, and 16 bytes give 32.
            const std::string plaintext = bytePattern(length);
            const std::string container = encodeText(s, kind, plaintext);
            // The alphabet has no line ends or blanks, so this also proves that the encoder writes
            // a single unbroken line, as the text rules tested below demand.
            EXPECT_EQ(container.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                      std::string::npos);
            const Decoded d = decodeText(s, kind, container);
            ASSERT_TRUE(d.ok) << length;
            EXPECT_EQ(d.plaintext, plaintext) << length;
            EXPECT_TRUE(d.terminated) << length;
        }
    }
}

// The kinds differ in their key word, hence in passphrase and key. The inputs are fixed, so the
// result is the same in each run. CBC padding is no checksum, though: about one wrong key in 256
// leaves padding that looks valid, so a new text or parameter can upset a test like this by
// chance.
TEST(DataDecode, KindsDoNotCrossDecode) {
    const LibrarySettings s = demonstrationSettings();
    const std::string text = "%%CellWidth: 4\n%%CellHeight: 4\n";
    EXPECT_FALSE(decodeText(s, DataKind::ThresholdCell, encodeText(s, DataKind::Calibration, text)).ok);
    EXPECT_FALSE(decodeText(s, DataKind::Calibration, encodeText(s, DataKind::ThresholdCell, text)).ok);
}

// A round trip alone would also pass if encoder and decoder shared the same mistake. Containers
// from another implementation pin the key derivation, the cipher mode and the padding.
TEST(DataDecode, DecodesContainersMadeOutsideTheLibrary) {
    const LibrarySettings s = demonstrationSettings();
    for (const OutsideContainer &c : kOutsideContainers) {
        const Decoded d = decodeText(s, c.kind, c.container);
        ASSERT_TRUE(d.ok) << c.container;
        EXPECT_EQ(d.plaintext, c.plaintext);
        EXPECT_TRUE(d.terminated);
        // Key, IV and padding are fixed by the parameters, so the library's encoder gives the same text.
        EXPECT_EQ(encodeText(s, c.kind, c.plaintext), c.container);
    }
}

// The container's text rules, on containers whose ciphertexts are 16, 32 and 48 bytes long: their base64
// texts are 22 characters and "==", 43 and "=", and 64 without padding.
TEST(DataDecode, ContainerTextRules) {
    const LibrarySettings s = demonstrationSettings();
    const DataKind kind = DataKind::ThresholdCell;
    // Lengths one short of a block multiple take a single padding byte, giving the ciphertexts of
    // 16, 32 and 48 bytes. One byte more, such as 16, would already need a further block.
    const std::string plain15(15, 'a');
    const std::string plain31(31, 'b');
    const std::string plain47(47, 'c');
    const std::string short16 = encodeText(s, kind, plain15);
    const std::string mid32 = encodeText(s, kind, plain31);
    const std::string long48 = encodeText(s, kind, plain47);
    // The cases cut these texts at fixed places, so their shapes are asserted first.
    ASSERT_EQ(short16.size(), 24u);
    ASSERT_EQ(short16.substr(22), "==");
    ASSERT_EQ(mid32.size(), 44u);
    ASSERT_EQ(mid32.back(), '=');
    ASSERT_EQ(long48.size(), 64u);
    // Cuts off the "=" signs and nothing else: 22 is 4 * 5 + 2 characters and 43 is 4 * 10 + 3.
    const std::string bare16 = short16.substr(0, 22);
    const std::string bare32 = mid32.substr(0, 43);

    struct Case {
        const char *what;
        std::string container;
        bool decodes;
        std::string plaintext;
    };
    // The first "=" ends the text. Before it a foreign character makes the decode fail, line ends
    // and blanks included; after it the content is ignored. That is why a line end fails behind
    // long48, which has no "=", but passes behind short16. In the 4k+1 case the 65th character
    // brings 6 bits, too few for a byte.
    const Case cases[] = {
        {"4k+2 without padding", bare16, true, plain15},
        {"4k+3 without padding", bare32, true, plain31},
        {"4k without padding", long48, true, plain47},
        {"4k+1 characters", long48 + "Q", false, ""},
        {"broken into lines", long48.substr(0, 32) + "\n" + long48.substr(32), false, ""},
        {"broken by CR LF", long48.substr(0, 32) + "\r\n" + long48.substr(32), false, ""},
        {"trailing line end without padding", long48 + "\n", false, ""},
        {"blank inside", long48.substr(0, 8) + " " + long48.substr(8), false, ""},
        {"URL-safe character", "-" + long48.substr(1), false, ""},
        {"anything after the first \"=\"", bare32 + "=\r\n\x01\xff not base64 at all", true, plain31},
        {"trailing line end after padding", short16 + "\n", true, plain15},
        {"padding longer than needed", bare16 + "===", true, plain15},
    };
    for (const Case &c : cases) {
        const Decoded d = decodeText(s, kind, c.container);
        EXPECT_EQ(d.ok, c.decodes) << c.what;
        // A case that decodes against expectation is reported by the line above and again here,
        // since its expected plaintext is empty.
        if (d.ok) {
            EXPECT_EQ(d.plaintext, c.plaintext) << c.what;
        }
    }

    // A text that starts with "=" holds an empty ciphertext: either a failure or an empty plaintext.
    const Decoded empty = decodeText(s, kind, "=" + long48);
    EXPECT_TRUE(!empty.ok || empty.plaintext.empty());

    TracedPtr<uint8_t> buffer;
    size_t length = 0;
    // Null data with a size of 64, then real data with a size of 0: either one alone has to be
    // refused.
    EXPECT_FALSE(decodeDataFile(s, kind, nullptr, 64, buffer, length));
    EXPECT_FALSE(decodeDataFile(s, kind, reinterpret_cast<const uint8_t *>(long48.data()), 0, buffer, length));
}

// Both containers are made with the good settings and then decoded with copies that differ in one
// field, so a failure can be traced to that field.
TEST(DataDecode, MissingOrWrongParametersFail) {
    const LibrarySettings good = demonstrationSettings();
    const std::string plaintext = "0 1 2 3\n";
    const std::string calibration = encodeText(good, DataKind::Calibration, plaintext);
    const std::string threshold = encodeText(good, DataKind::ThresholdCell, plaintext);

    struct Case {
        const char *what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(LibrarySettings &);
        bool calibrationDecodes;
        bool thresholdDecodes;
    };
    // Removing a key word stops its own kind and leaves the other working; the suffix, salt,
    // cipher and digest serve both kinds. The "other salt" case flips a single bit, 0x18 to 0x19
    // in the last byte.
    const Case cases[] = {
        {"no calibration word", [](LibrarySettings &s) { s.calibrationKeyWord[0] = '\0'; }, false, true},
        {"no threshold word", [](LibrarySettings &s) { s.thresholdKeyWord[0] = '\0'; }, true, false},
        {"no suffix", [](LibrarySettings &s) { s.passphraseSuffix[0] = '\0'; }, false, false},
        {"salt not set", [](LibrarySettings &s) { s.cipherSaltSet = false; }, false, false},
        {"other salt", [](LibrarySettings &s) { s.cipherSalt[7] ^= 1; }, false, false},
        {"other suffix", [](LibrarySettings &s) { s.passphraseSuffix[35] = '1'; }, false, false},
        {"other digest", [](LibrarySettings &s) { std::strcpy(s.digestName, "sha512"); }, false, false},
        {"unknown cipher", [](LibrarySettings &s) { std::strcpy(s.cipherName, "no-such-cipher"); }, false, false},
        {"unknown digest", [](LibrarySettings &s) { std::strcpy(s.digestName, "no-such-digest"); }, false, false},
        {"cipher with a 128-bit key", [](LibrarySettings &s) { std::strcpy(s.cipherName, "aes-128-cbc"); }, false,
         false},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps the changes from adding up.
        LibrarySettings s = good;
        c.change(s);
        EXPECT_EQ(decodeText(s, DataKind::Calibration, calibration).ok, c.calibrationDecodes) << c.what;
        EXPECT_EQ(decodeText(s, DataKind::ThresholdCell, threshold).ok, c.thresholdDecodes) << c.what;
    }

    // The passphrase holds at most 255 characters.
    for (size_t suffixLength : {size_t{252}, size_t{253}}) {
        LibrarySettings s = good;
        setText(s.passphraseSuffix, sizeof s.passphraseSuffix, std::string(suffixLength, 'f'));
        std::string container;
        // The word and the suffix count together: 3 + 252 = 255 fits and 3 + 253 = 256 does not.
        // The encoder has to refuse the longer one, not shorten it.
        const bool fits = std::strlen(kThresholdWord) + suffixLength <= 255;
        EXPECT_EQ(encodeDataFile(s, DataKind::ThresholdCell, reinterpret_cast<const uint8_t *>(plaintext.data()),
                                 plaintext.size(), container),
                  fits);
        // There is a container to decode only if the encoder accepted the passphrase.
        if (fits) {
            EXPECT_TRUE(decodeText(s, DataKind::ThresholdCell, container).ok);
        }
    }

    // The encoder needs the same parameters.
    LibrarySettings noSalt = good;
    noSalt.cipherSaltSet = false;
    // A recognisable old value shows that a refused encode leaves the caller's string alone.
    std::string container = "unchanged";
    EXPECT_FALSE(encodeDataFile(noSalt, DataKind::Calibration, reinterpret_cast<const uint8_t *>(plaintext.data()),
                                plaintext.size(), container));
    EXPECT_EQ(container, "unchanged");
}

// Decoding in a started library writes memory lines only, returns every block, and no line shows a
// passphrase part or the salt.
class DataDecodeInLibrary : public testing::LibraryTest {};

// The settings text names no cipher or digest, so the values the library starts with must decode
// the same containers as the demonstration settings do.
TEST_F(DataDecodeInLibrary, ReturnsEveryBlockAndTracesNoSecret) {
    testing::StartedLibrary library(std::string("debugFilename = '@trace'\n"
                                                "debug = 'parse calls screen checksum pixels loading memory timing'\n"
                                                "calibrationKeyWord = '") +
                                    kCalibrationWord + "'\nthresholdKeyWord = '" + kThresholdWord +
                                    "'\npassphraseSuffix = '" + kSuffix + "'\ncipherSalt = 'a148faa8d76b100a'\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    // The two marks enclose the lines written by the decodes and encodes. Lines from start-up and
    // shutdown would count as unexpected in the loop below.
    const size_t before = library.traceText().size();
    // Refers to the running library's own settings, so its last use has to come before the
    // shutdown.
    const LibrarySettings &s = libraryContext->settings;
    for (const OutsideContainer &c : kOutsideContainers) {
        EXPECT_TRUE(decodeText(s, c.kind, c.container).ok);
        const DataKind other = c.kind == DataKind::Calibration ? DataKind::ThresholdCell : DataKind::Calibration;
        EXPECT_FALSE(decodeText(s, other, c.container).ok);
        encodeText(s, c.kind, c.plaintext);
    }
    const size_t after = library.traceText().size();
    ASSERT_EQ(library.shutdown(), TesseraOk);

    // The search for secrets covers the whole trace, including start-up, where the settings
    // holding them are read.
    const std::string trace = library.traceText();
    for (const char *secret : {kCalibrationWord, kThresholdWord, kSuffix, "a148faa8d76b100a"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
    std::istringstream lines(trace.substr(before, after - before));
    // Counts allocations minus frees for each address. An address may be handed out again after
    // its release, so the count can go up and down several times but has to end at 0.
    std::map<std::string, int> live;
    int allocations = 0;
    for (std::string line; std::getline(lines, line);) {
        char pointer[64] = {};
        int size = 0;
        if (std::sscanf(line.c_str(), "tsAlloc(%d) ==> %63s", &size, pointer) == 2) {
            ++live[pointer];
            ++allocations;
        } else if (std::sscanf(line.c_str(), "tsFree(%63[^)])", pointer) == 1) {
            // The scan set stops at the closing parenthesis, leaving the bare address as the
            // allocation line prints it. A free without an allocation ends at -1 and fails as
            // well.
            --live[pointer];
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    // Without this an empty window would pass, as the loop below would have nothing to check.
    EXPECT_GT(allocations, 0);
    for (const auto &[pointer, count] : live) EXPECT_EQ(count, 0) << pointer;
}

} // namespace
} // namespace tessera
