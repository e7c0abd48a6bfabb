// A 5 x 7 pixel bitmap font for the fine text of the sample test chart: capital letters, digits and a
// few signs, drawn into a greyscale canvas at whole-pixel scales.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessera::samplegen {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
// Horizontal distance from one character to the next, at scale 1.
inline constexpr int kGlyphAdvance = 6;

// A greyscale picture, 8-bit samples, rows packed; 0 is black, 255 white.
struct GreyCanvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    GreyCanvas(int w, int h, uint8_t fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    uint8_t &at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Width in pixels of `text` at `scale`, without the gap after the last character.
int textWidth(std::string_view text, int scale);

// Draws `text` with its top left corner at (x, y), each font pixel a scale x scale block of `grey`.
// Characters without a glyph draw as blanks; pixels outside the canvas are left out.
void drawText(GreyCanvas &canvas, int x, int y, std::string_view text, int scale, uint8_t grey);

} // namespace tessera::samplegen
