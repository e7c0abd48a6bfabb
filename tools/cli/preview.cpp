// Preview rendering: per channel a table from level to the light its ink lets through, multiplied
// over all channels, one source row at a time, repeated `zoom` times across and down.
#include "preview.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "cli_common.h"

namespace tessera::cli {
namespace {

// Renders screened drop levels as an RGB image and turns ink names or hex codes into the colours
// it uses. writePreview builds a PreviewRows over the channels and passes it to writeRgbPng as its
// source of rows. For each output row, fill() picks the source row and calls render() only when
// that row is not the one already held, then repeats its pixels across. The channels are held by
// reference and must outlive the rendering.
struct NamedInk {
    const char *name;
    const char *shortName;
    InkColour colour;
};

// The first four entries must stay in this order, because defaultInkColour uses the channel number
// as an index. Components are light let through, so cyan stops red only.
constexpr NamedInk kInks[] = {
    {"cyan", "c", {0, 1, 1}}, {"magenta", "m", {1, 0, 1}}, {"yellow", "y", {1, 1, 0}}, {"black", "k", {0, 0, 0}},
    {"red", "r", {1, 0, 0}},  {"green", "g", {0, 1, 0}},   {"blue", "b", {0, 0, 1}},
};

class PreviewRows : public RowSource {
  public:
    PreviewRows(const std::vector<PreviewChannel> &channels, uint32_t zoom) : channels_(channels), zoom_(zoom) {
        // Needs at least one channel, which writePreview checks. The first one's width is used to
        // index all of them, so every channel must have the same size.
        width_ = channels.front().levels->width();
        // Light let through per channel and level, per colour component.
        transmit_.resize(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) {
            const PreviewChannel &channel = channels[i];
            for (size_t level = 0; level < 256; ++level) {
                // A level beyond the end of the coverage table counts as full cover. With cyan at
                // coverage 0.25, red becomes 1 - 0.25 * (1 - 0) = 0.75, while green and blue stay
                // 1.
                const double covered = level < channel.coverage.size() ? channel.coverage[level] : 1.0;
                transmit_[i][level] = {1.0 - covered * (1.0 - channel.ink.red),
                                       1.0 - covered * (1.0 - channel.ink.green),
                                       1.0 - covered * (1.0 - channel.ink.blue)};
            }
        }
        sourceRow_.resize(static_cast<size_t>(width_) * 3);
    }

    void fill(uint64_t y, uint8_t *rgb) override {
        // With a zoom of 4, output rows 0 to 3 all come from source row 0, which is rendered once.
        const uint64_t sourceY = y / zoom_;
        if (sourceY != renderedRow_) render(sourceY);
        for (uint64_t x = 0; x < width_; ++x)
            for (uint32_t repeat = 0; repeat < zoom_; ++repeat)
                for (size_t c = 0; c < 3; ++c)
                    *rgb++ = sourceRow_[x * 3 + c];
    }

  private:
    void render(uint64_t sourceY) {
        for (uint64_t x = 0; x < width_; ++x) {
            // Starts from white paper, and each ink multiplies what is left. Full cyan over full
            // yellow gives {0, 1, 0}, which is green; a component of 0.75 is written as 191.
            std::array<double, 3> light{1.0, 1.0, 1.0};
            for (size_t i = 0; i < channels_.size(); ++i) {
                const std::array<double, 3> &through = transmit_[i][channels_[i].levels->bytes()[sourceY * width_ + x]];
                for (size_t c = 0; c < 3; ++c)
                    light[c] *= through[c];
            }
            for (size_t c = 0; c < 3; ++c)
                sourceRow_[x * 3 + c] = static_cast<uint8_t>(std::lround(light[c] * 255.0));
        }
        renderedRow_ = sourceY;
    }

    const std::vector<PreviewChannel> &channels_;
    uint32_t zoom_;
    uint64_t width_;
    std::vector<std::array<std::array<double, 3>, 256>> transmit_;
    std::vector<uint8_t> sourceRow_;
    // No source row has this number, so the first fill() renders.
    uint64_t renderedRow_ = UINT64_MAX;
};

} // namespace

InkColour parseInkColour(const std::string &text) {
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const NamedInk &ink : kInks)
        if (lower == ink.name || lower == ink.shortName) return ink.colour;
    if (lower.size() == 7 && lower[0] == '#') {
        uint32_t value = 0;
        // from_chars stops at the first character that is no hex digit, so the end is compared
        // too: "#12g456" is refused. "#ff8000" gives 1, 128 / 255 (about 0.502) and 0.
        const auto [end, error] = std::from_chars(lower.data() + 1, lower.data() + 7, value, 16);
        if (error == std::errc() && end == lower.data() + 7)
            return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
    }
    std::vector<std::string> names;
    for (const NamedInk &ink : kInks)
        names.push_back(ink.name);
    const std::string nearest = nearestWord(lower, names);
    throw UsageError("--inks: unknown ink colour '" + text + "'" +
                     (nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?") +
                     " (cyan, magenta, yellow, black, red, green, blue or #RRGGBB)");
}

InkColour defaultInkColour(uint64_t screensetChannel) {
    return screensetChannel < 4 ? kInks[screensetChannel].colour : InkColour{0, 0, 0};
}

void writePreview(OutputFile &output, const std::vector<PreviewChannel> &channels, uint32_t zoom) {
    if (channels.empty()) throw CliError("nothing to preview");
    const Plane &first = *channels.front().levels;
    PreviewRows rows(channels, zoom);
    writeRgbPng(output, first.width() * zoom, first.height() * zoom, rows);
}

} // namespace tessera::cli
