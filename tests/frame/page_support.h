// What the page session tests share: a scene to screen, one whole-raster request, the same page
// streamed through a session in bands, and the bytes the memory trace shows live.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame/tessera.h"

namespace tessera::testing {

inline ScreenOptions pageOptions(uint64_t channel, uint64_t originX = 0, uint64_t originY = 0) {
    ScreenOptions options{};
    options.size = sizeof options;
    options.channel = channel;
    options.originX = originX;
    options.originY = originY;
    return options;
}

// Rows `width` samples long, back to back: light noise (near-uniform blocks for the filter, single
// drops for the detail pass), a gradient, mid-tones and blank rows, in bands of 19 rows.
inline std::vector<uint8_t> scene(uint64_t width, uint64_t height, uint64_t bits) {
    std::vector<uint8_t> bytes(width * height * (bits / 8));
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
            const uint32_t hash = static_cast<uint32_t>((x * 73856093u) ^ (y * 19349663u)) >> 7;
            uint32_t v;
            switch (y / 19 % 5) {
            case 0: v = 6 + hash % 40; break;
            case 1: v = static_cast<uint32_t>((x * 3 + y) % 256); break;
            case 2: v = 100 + hash % 60; break;
            case 3: v = (x / 7 + y / 3) % 2 ? 0 : 30 + hash % 8; break;
            default: v = y % 19 < 4 ? 0 : 200 + hash % 56; break;
            }
            const uint64_t at = y * width + x;
            if (bits == 8) {
                bytes[at] = static_cast<uint8_t>(v);
            } else {
                const auto wide = static_cast<uint16_t>(v * 257 + hash % 200);
                std::memcpy(&bytes[2 * at], &wide, 2);
            }
        }
    }
    return bytes;
}

// One TesseraScreen of the whole raster (rows back to back); the code goes to `code`.
inline std::vector<uint8_t> screenWhole(const std::string &screenset, const ScreenOptions &options, uint64_t width,
                                        uint64_t height, uint64_t bits, const std::vector<uint8_t> &pixels,
                                        int32_t *code = nullptr) {
    std::vector<uint8_t> raster = pixels;
    RasterDescriptor d{sizeof d, width, height, width * (bits / 8), bits, raster.data()};
    const int32_t result = TesseraScreen(screenset.c_str(), &d, &options);
    if (code) *code = result;
    return raster;
}

struct StreamedPage {
    int32_t code = TesseraOk; // the first failure, or 0
    PageInfo info{};          // as queried after TesseraPageBegin
    std::vector<uint8_t> rows;
};

// Streams `pixels` through a page session, band heights from `nextHeight` (given the rows left), on
// padded input and output rows (odd strides, so 16-bit rows lie one byte short of them); checks after every call that the rows handed out are at most the
// band plus the lag, and that no more than the lag stays pending. Flushes into bands of 5 rows.
inline StreamedPage streamPage(const std::string &screenset, const ScreenOptions &options, uint64_t width,
                               uint64_t height, uint64_t bits, const std::vector<uint8_t> &pixels,
                               const std::function<uint64_t(uint64_t left)> &nextHeight) {
    StreamedPage result;
    const uint64_t rowBytes = width * (bits / 8);
    TesseraPage *page = nullptr;
    result.code = TesseraPageBegin(screenset.c_str(), &options, width, height, bits, &page);
    if (result.code != TesseraOk) {
        EXPECT_EQ(page, nullptr);
        return result;
    }
    result.info.size = sizeof(PageInfo);
    EXPECT_EQ(TesseraPageQuery(page, &result.info), TesseraOk);
    const uint64_t lag = result.info.lagRows;
    const uint64_t inStride = rowBytes + 3;
    const uint64_t outStride = rowBytes + 5;
    const uint64_t inStep = bits == 16 ? inStride - 1 : inStride;
    const uint64_t outStep = bits == 16 ? outStride - 1 : outStride;
    auto take = [&](const std::vector<uint8_t> &buffer, uint64_t rows) {
        for (uint64_t r = 0; r < rows; ++r)
            result.rows.insert(result.rows.end(), buffer.begin() + r * outStep, buffer.begin() + r * outStep + rowBytes);
    };

    uint64_t rowsIn = 0;
    while (rowsIn < height && result.code == TesseraOk) {
        const uint64_t band = nextHeight(height - rowsIn);
        std::vector<uint8_t> in(band * inStride, 0xA5);
        for (uint64_t r = 0; r < band; ++r)
            std::memcpy(&in[r * inStep], &pixels[(rowsIn + r) * rowBytes], rowBytes);
        const uint64_t capacity = result.info.wholePage ? 1 : band + lag;
        std::vector<uint8_t> out(capacity * outStride, 0x5A);
        RasterDescriptor input{sizeof input, width, band, inStride, bits, in.data()};
        RasterDescriptor output{sizeof output, width, capacity, outStride, bits, out.data()};
        uint64_t written = 99;
        result.code = TesseraPageScreen(page, &input, result.info.wholePage ? nullptr : &output, &written);
        if (result.code != TesseraOk) break;
        rowsIn += band;
        EXPECT_LE(written, band + lag);
        take(out, written);
        PageInfo now{};
        now.size = sizeof now;
        EXPECT_EQ(TesseraPageQuery(page, &now), TesseraOk);
        EXPECT_EQ(now.rowsIn, rowsIn);
        EXPECT_EQ(now.rowsOut * rowBytes, result.rows.size());
        EXPECT_LE(now.rowsIn - now.rowsOut, lag);
    }
    for (uint64_t written = 1; written != 0 && result.code == TesseraOk;) {
        std::vector<uint8_t> out(5 * outStride);
        RasterDescriptor output{sizeof output, width, 5, outStride, bits, out.data()};
        result.code = TesseraPageFlush(page, &output, &written);
        take(out, written);
    }
    EXPECT_EQ(TesseraPageEnd(page), TesseraOk);
    return result;
}

// Live bytes after every line of a memory trace, and the highest of them.
struct TracedBytes {
    int64_t peak = 0;
    int64_t last = 0;
};

inline TracedBytes tracedBytes(const std::string &traceText) {
    TracedBytes bytes;
    std::map<std::string, int64_t> live;
    std::istringstream in(traceText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tsAlloc(", 0) == 0) {
            const size_t arrow = line.find(") ==> ");
            const std::string block = line.substr(arrow + 6);
            if (block == "(nil)") continue;
            live[block] = std::stoll(line.substr(8, arrow - 8));
            bytes.last += live[block];
            bytes.peak = std::max(bytes.peak, bytes.last);
        } else if (line.rfind("tsFree(", 0) == 0) {
            const auto it = live.find(line.substr(7, line.size() - 8));
            if (it == live.end()) continue;
            bytes.last -= it->second;
            live.erase(it);
        }
    }
    return bytes;
}

} // namespace tessera::testing
