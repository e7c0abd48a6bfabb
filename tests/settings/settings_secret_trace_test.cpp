// The parse trace of the start-up file names the passphrase parts and the salt but never shows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "frame/tessera.h"

namespace {

namespace fs = std::filesystem;

class SecretTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() / ("tessera-secret-trace-" + std::to_string(std::random_device{}()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override {
        TesseraShutdown();
        fs::remove_all(directory_);
    }

    // Starts and stops the library with `keys` after the trace keys; returns the start-up result.
    int32_t startWith(const std::string &keys) {
        const fs::path settings = directory_ / "settings.txt";
        // The stream is chosen by the first line written, so the file name comes before the flags.
        std::ofstream(settings) << "debugFilename = \"" << (directory_ / "trace.txt").string()
                                << "\"\ndebug = \"parse\"\n"
                                << keys;
        const int32_t result = TesseraStartup(settings.string().c_str(), nullptr);
        TesseraShutdown();
        return result;
    }

    std::string traceText() const {
        std::ifstream in(directory_ / "trace.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path directory_;
};

TEST_F(SecretTraceTest, SecretKeysShowPlaceholderOtherKeysTheirValues) {
    ASSERT_EQ(startWith("calibrationKeyWord = \"Qwerty\"\n"
                        "thresholdKeyWord = \"Zxc\"\n"
                        "passphraseSuffix = \"01234567-89ab-cdef-0123-456789abcdef\"\n"
                        "cipherSalt = \"f0e1d2c3b4a59687\"\n"
                        "cipherName = \"aes-256-cbc\"\n"
                        "unencryptedMLT = false\n"),
              TesseraOk);
    const std::string trace = traceText();
    for (const char *secret : {"Qwerty", "Zxc", "01234567-89ab", "f0e1d2c3b4a59687"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(trace.find("Found TOML Key-Value (string)'calibrationKeyWord' = <hidden>\n"), std::string::npos);
    EXPECT_NE(trace.find("Found TOML Key-Value (string)'thresholdKeyWord' = <hidden>\n"), std::string::npos);
    EXPECT_NE(trace.find("Found TOML Key-Value (string)'passphraseSuffix' = <hidden>\n"), std::string::npos);
    EXPECT_NE(trace.find("Found TOML Key-Value (string)'cipherSalt' = <hidden>\n"), std::string::npos);
    EXPECT_NE(trace.find("Found TOML Key-Value (string)'cipherName' = aes-256-cbc\n"), std::string::npos);
    EXPECT_NE(trace.find("Found TOML Key-Value (bool)'unencryptedMLT' = false\n"), std::string::npos);
}

// A secret given with the wrong kind is refused, and its value stays hidden all the same.
TEST_F(SecretTraceTest, SecretOfWrongKindStaysHidden) {
    EXPECT_EQ(startWith("cipherSalt = 8675309\n"), TesseraErrBadSetting);
    const std::string trace = traceText();
    EXPECT_EQ(trace.find("8675309"), std::string::npos);
    EXPECT_NE(trace.find("Found TOML Key-Value (int)'cipherSalt' = <hidden>\n"), std::string::npos);
}

} // namespace
