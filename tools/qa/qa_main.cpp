// tessera-qa: runs a QA script through the library's own runner, or brings its checksums up to date.
//
//   tessera-qa SCRIPT            exit 0 when every test of the script passed, 1 otherwise
//   tessera-qa --update SCRIPT   rewrite the expected checksum of every checksum line with the one the
//                                library produces now; exit 1 when some checksum line could not run
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessera.h"

namespace {

std::string cleaned(const std::string &line) {
    std::string text;
    for (char c : line) {
        if (c != '\r' && c != '\n') text.push_back(c);
    }
    const size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// The same setting rule as the runner's: the first of the three words found in the line decides.
void applySetting(const std::string &line, QaContext &context) {
    if (line.find("verbose") != std::string::npos || line.find("timingRepeat") != std::string::npos) return;
    if (line.find("startup") == std::string::npos) return;
    std::string value = line.substr(line.find('=') + 1);
    value.erase(0, value.find_first_not_of(' '));
    std::snprintf(context.startupFile, sizeof context.startupFile, "%s", value.c_str());
}

int updateChecksums(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();

    QaContext context;
    std::memset(&context, 0, sizeof context);
    int failures = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string text = cleaned(lines[n]);
        if (text.empty() || text[0] == '#') continue;
        if (text.find('=') != std::string::npos) {
            applySetting(text, context);
            continue;
        }
        const std::string expected = text.substr(0, text.find(','));
        if (expected.find("0x") == std::string::npos) continue;

        // A run that took place sets elapsed to 0 or more; one that failed names its function.
        context.errorText[0] = '\0';
        context.elapsed = -1.0;
        tsQASingleTest(text.c_str(), &context);
        if (context.elapsed < 0.0 || context.errorText[0] != '\0') {
            std::fprintf(stderr, "%s:%zu: not run (%s)\n", path, n + 1,
                         context.errorText[0] ? context.errorText : "line refused");
            ++failures;
            continue;
        }
        std::string &line = lines[n];
        const size_t digits = line.find("0x") + 2;
        size_t end = digits;
        while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
            ++end;
        char sum[16];
        std::snprintf(sum, sizeof sum, "%08x", static_cast<unsigned>(context.checksum));
        line.replace(digits, end - digits, sum);
    }
    // A start-up that failed part-way leaves the library started.
    TesseraShutdown();

    std::ostringstream out;
    for (const std::string &line : lines)
        out << line << '\n';
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--update") == 0) return updateChecksums(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessera-qa [--update] SCRIPT\n");
        return 1;
    }
    return tsQATest(argv[1]) ? 0 : 1;
}
