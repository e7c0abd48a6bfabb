// The parse trace of the start-up file names the passphrase parts and the salt but never shows them.
#include <gtest/gtest.h>

#include <string>

#include "support/library_fixture.h"

namespace tessera {
namespace {

using testing::StartedLibrary;

// The stream is chosen by the first line written, so the file name comes before the flags.
constexpr const char *kTraceHeader = "debugFilename = '@trace'\ndebug = 'parse'\n";

class SettingsSecretTrace : public testing::LibraryTest {};

TEST_F(SettingsSecretTrace, SecretKeysShowPlaceholderOtherKeysTheirValues) {
    StartedLibrary library(std::string(kTraceHeader) + "calibrationKeyWord = 'Qwerty'\n"
                                                       "thresholdKeyWord = 'Zxc'\n"
                                                       "passphraseSuffix = '01234567-89ab-cdef-0123-456789abcdef'\n"
                                                       "cipherSalt = 'f0e1d2c3b4a59687'\n"
                                                       "cipherName = 'aes-256-cbc'\n"
                                                       "unencryptedMLT = false\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    ASSERT_EQ(library.shutdown(), TesseraOk);
    const std::string trace = library.traceText();
    for (const char *secret : {"Qwerty", "Zxc", "01234567-89ab", "f0e1d2c3b4a59687"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
    for (const char *line : {"Found TOML Key-Value (string)'calibrationKeyWord' = <hidden>\n",
                             "Found TOML Key-Value (string)'thresholdKeyWord' = <hidden>\n",
                             "Found TOML Key-Value (string)'passphraseSuffix' = <hidden>\n",
                             "Found TOML Key-Value (string)'cipherSalt' = <hidden>\n",
                             "Found TOML Key-Value (string)'cipherName' = aes-256-cbc\n",
                             "Found TOML Key-Value (bool)'unencryptedMLT' = false\n"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
}

// A secret given with the wrong kind is refused, and its value stays hidden all the same.
TEST_F(SettingsSecretTrace, SecretOfWrongKindStaysHidden) {
    StartedLibrary library(std::string(kTraceHeader) + "cipherSalt = 8675309\n");
    EXPECT_EQ(library.startResult(), TesseraErrBadSetting);
    ASSERT_EQ(library.shutdown(), TesseraOk);
    const std::string trace = library.traceText();
    EXPECT_EQ(trace.find("8675309"), std::string::npos);
    EXPECT_NE(trace.find("Found TOML Key-Value (int)'cipherSalt' = <hidden>\n"), std::string::npos);
}

} // namespace
} // namespace tessera
