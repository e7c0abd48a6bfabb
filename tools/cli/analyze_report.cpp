// Drawing the analysis page with Cairo: five plots and text panels, then the ramp crop written pixel by
// pixel into the finished surface so that every level shows as exactly its grey.
#include "analyze_report.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "cli_common.h"
#include "screen_types.h"

namespace tessera::cli {
namespace {

// Draws the page into one image surface in memory and saves it at the end. The plots share one
// path: a panel becomes a Plot that maps data to pixels, axes are drawn, the area is clipped,
// curves go in, and the clip is lifted again. All of them use the same Cairo context, whose
// colour, line width and font persist between calls, so helpers such as text and line draw in the
// colour their caller set last. The ramp crop works on the raw pixels and has to come after the
// context's last drawing.
struct Colour {
    double r, g, b;
};

// Channels 0 to 3 in the inks they usually carry, darkened to read on white; others from a palette.
Colour channelColour(uint64_t channel) {
    static const Colour inks[] = {{0.0, 0.55, 0.75}, {0.80, 0.0, 0.50}, {0.80, 0.62, 0.0}, {0.10, 0.10, 0.10}};
    static const Colour others[] = {{0.85, 0.35, 0.0}, {0.2, 0.6, 0.2}, {0.45, 0.25, 0.7}, {0.55, 0.35, 0.2}};
    // From channel 4 on the palette repeats every four channels: 4 takes the first entry, 5 the
    // second, and 8 the first again.
    return channel < 4 ? inks[channel] : others[channel % 4];
}

// One colour for each tone that spectrumTones can choose, indexed by its place in that list. A
// fifth wanted tone there needs a fifth colour here.
const Colour kToneColours[] = {{0.12, 0.35, 0.75}, {0.90, 0.45, 0.05}, {0.15, 0.60, 0.20}, {0.80, 0.10, 0.15}};
const Colour kFrame{0.25, 0.25, 0.25};
const Colour kGuide{0.6, 0.6, 0.6};
const Colour kGrid{0.9, 0.9, 0.9};
const Colour kText{0.1, 0.1, 0.1};

struct DestroySurface {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct DestroyContext {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};

void setColour(cairo_t *cr, const Colour &c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Writes s with its baseline at y. alignRight is the share of the text's width that lies left of
// x: 0 starts the text at x, 1 ends it there.
void text(cairo_t *cr, double x, double y, const std::string &s, double size, bool bold = false,
          double alignRight = 0.0) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s.c_str(), &extents);
    // The advance is used rather than the ink width, so that trailing space counts and digits of
    // different shapes line up.
    cairo_move_to(cr, x - alignRight * extents.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

// A plot area inside a panel, with data ranges along both axes.
struct Plot {
    double left, top, width, height;
    double x0, x1, y0, y1;
    // Maps linearly from x0..x1 to the width of the area. The range must not be empty, or this
    // divides by zero.
    double px(double x) const { return left + (x - x0) / (x1 - x0) * width; }
    // Measured up from the bottom edge, because Cairo's y grows downwards: y0 lands on the lower
    // edge and y1 on the upper one.
    double py(double y) const { return top + height - (y - y0) / (y1 - y0) * height; }
};

Plot plotIn(const ReportPanel &panel, double x0, double x1, double y0, double y1) {
    // Leaves 60 pixels on the left for tick labels and the turned axis label, 16 on the right, 14
    // above and 40 below. A panel of 480 x 400 gives a plot area of 404 x 346.
    return {panel.x + 60.0, panel.y + 14.0, panel.width - 76.0, panel.height - 54.0, x0, x1, y0, y1};
}

void drawPanel(cairo_t *cr, const ReportPanel &panel) {
    setColour(cr, kText);
    text(cr, panel.x, panel.y - 8.0, panel.title, 14.0, true);
    cairo_set_line_width(cr, 1.0);
    setColour(cr, kFrame);
    // Cairo centres a stroke on its path. The half pixel puts a line of width 1 over exactly one
    // row or column of pixels; on whole coordinates it would blur over two.
    cairo_rectangle(cr, panel.x + 0.5, panel.y + 0.5, panel.width - 1.0, panel.height - 1.0);
    cairo_stroke(cr);
}

std::string tickText(double value, double step) {
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.2 gets one, a step of
    // 0.05 gets two.
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    // Ticks come from repeated addition, so the one at zero may be off by a tiny amount; it is set
    // to 0 to avoid a label such as -0.0.
    return formatFixed(std::fabs(value) < step * 1e-6 ? 0.0 : value, decimals);
}

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks over the span.
double tickStep(double span, int count) {
    // The span must be positive for the logarithm. A span of 4 with count 5 gives raw 0.8 and
    // power 0.1; 0.1, 0.2 and 0.5 are too small, so the step is 1.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    // Reached only if rounding in the logarithm made the power one decade too small.
    return 10.0 * power;
}

void drawAxes(cairo_t *cr, const Plot &p, const std::string &xLabel, const std::string &yLabel) {
    cairo_set_line_width(cr, 1.0);
    const double xs = tickStep(p.x1 - p.x0, 5), ys = tickStep(p.y1 - p.y0, 5);
    // Starts at the first multiple of the step inside the range, so labels are round numbers even
    // if the range is not. The small allowance at the end keeps a last tick that rounding has
    // pushed just past y1.
    for (double y = std::ceil(p.y0 / ys) * ys; y <= p.y1 + ys * 1e-6; y += ys) {
        setColour(cr, kGrid);
        // Rounded to a pixel centre so that the grid line stays one pixel wide and sharp.
        cairo_move_to(cr, p.left, std::round(p.py(y)) + 0.5);
        cairo_line_to(cr, p.left + p.width, std::round(p.py(y)) + 0.5);
        cairo_stroke(cr);
        setColour(cr, kText);
        text(cr, p.left - 6.0, p.py(y) + 4.0, tickText(y, ys), 11.0, false, 1.0);
    }
    for (double x = std::ceil(p.x0 / xs) * xs; x <= p.x1 + xs * 1e-6; x += xs) {
        setColour(cr, kGrid);
        cairo_move_to(cr, std::round(p.px(x)) + 0.5, p.top);
        cairo_line_to(cr, std::round(p.px(x)) + 0.5, p.top + p.height);
        cairo_stroke(cr);
        setColour(cr, kText);
        text(cr, p.px(x) - 8.0, p.top + p.height + 15.0, tickText(x, xs), 11.0);
    }
    // Drawn after the grid so that the outline covers the ends of the grid lines.
    setColour(cr, kGuide);
    cairo_rectangle(cr, p.left + 0.5, p.top + 0.5, p.width - 1.0, p.height - 1.0);
    cairo_stroke(cr);
    setColour(cr, kText);
    text(cr, p.left + p.width, p.top + p.height + 32.0, xLabel, 11.0, false, 1.0);
    // The rotation would otherwise stay in force for everything drawn later.
    cairo_save(cr);
    // The start is set before rotating, in the page's own coordinates. Cairo keeps the current
    // point where it is when the axes turn, so the label runs upwards from the bottom of the plot.
    cairo_move_to(cr, p.left - 44.0, p.top + p.height);
    cairo_rotate(cr, -M_PI / 2.0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11.0);
    cairo_show_text(cr, yLabel.c_str());
    cairo_restore(cr);
}

// Saves the state before clipping and leaves it saved: each caller has to end its plot with
// cairo_restore, or later text and panels are cut off as well.
void clipTo(cairo_t *cr, const Plot &p) {
    cairo_save(cr);
    cairo_rectangle(cr, p.left, p.top, p.width, p.height);
    cairo_clip(cr);
}

// Both lists must have the same length, since ys is read at each index of xs. Empty lists draw
// nothing.
void line(cairo_t *cr, const Plot &p, const std::vector<double> &xs, const std::vector<double> &ys, double width) {
    cairo_set_line_width(cr, width);
    for (size_t i = 0; i < xs.size(); ++i) {
        if (i == 0)
            cairo_move_to(cr, p.px(xs[i]), p.py(ys[i]));
        else
            cairo_line_to(cr, p.px(xs[i]), p.py(ys[i]));
    }
    cairo_stroke(cr);
}

void dots(cairo_t *cr, const Plot &p, const std::vector<double> &xs, const std::vector<double> &ys, double radius) {
    for (size_t i = 0; i < xs.size(); ++i) {
        // Filling after each arc clears the path; otherwise Cairo would join the next circle to
        // this one with a line.
        cairo_arc(cr, p.px(xs[i]), p.py(ys[i]), radius, 0.0, 2.0 * M_PI);
        cairo_fill(cr);
    }
}

struct Series {
    std::vector<double> x, y;
};

// Collects one figure of each tone against the tone's input ink. The callers pass lambdas without
// captures, which convert to the plain function pointer.
Series toneSeries(const ChannelAnalysis &a, double (*figure)(const ToneFigures &)) {
    Series s;
    for (const ToneFigures &t : a.tones) {
        s.x.push_back(t.tone);
        s.y.push_back(figure(t));
    }
    return s;
}

void drawToneCurve(cairo_t *cr, const AnalysisRun &run) {
    const Plot p = plotIn(kReportPanels[kToneCurvePanel], 0.0, 1.0, 0.0, 1.0);
    drawAxes(cr, p, "input ink", "printed coverage");
    clipTo(cr, p);
    setColour(cr, kGuide);
    // The ideal line goes first so that the measured curves lie on top of it.
    line(cr, p, {0.0, 1.0}, {0.0, 1.0}, 1.0);
    for (const ChannelAnalysis &a : run.channels) {
        setColour(cr, channelColour(a.channel), 0.6);
        line(cr, p, a.ramp.tone, a.ramp.printed, 1.0);
        setColour(cr, channelColour(a.channel));
        const Series s = toneSeries(a, [](const ToneFigures &t) { return t.printed; });
        dots(cr, p, s.x, s.y, 2.5);
    }
    // Ends the clip begun by clipTo, before the caption is written.
    cairo_restore(cr);
    setColour(cr, kText);
    text(cr, p.left + 8.0, p.top + 16.0, "dots: flat patches; thin line: ramp bands; grey: ideal", 11.0);
}

void drawToneError(cairo_t *cr, const AnalysisRun &run) {
    // The axis reaches at least 2 thousandths either way, so that a nearly exact channel does not
    // have its noise blown up to full height.
    double largest = 2.0;
    for (const ChannelAnalysis &a : run.channels) {
        // Leaves a tenth of headroom: a largest error of 0.004 needs an axis up to 4.4. Flat
        // patches and ramp both count, so neither is clipped.
        largest = std::max(largest, a.maxAbsError * 1000.0 * 1.1);
        largest = std::max(largest, a.ramp.maxAbsError * 1000.0 * 1.1);
    }
    // The same range up and down puts zero error at mid-height.
    const Plot p = plotIn(kReportPanels[kToneErrorPanel], 0.0, 1.0, -largest, largest);
    drawAxes(cr, p, "input ink", "printed - input (thousandths)");
    clipTo(cr, p);
    setColour(cr, kGuide);
    line(cr, p, {0.0, 1.0}, {0.0, 0.0}, 1.0);
    for (const ChannelAnalysis &a : run.channels) {
        std::vector<double> rampError;
        for (size_t b = 0; b < a.ramp.tone.size(); ++b)
            rampError.push_back((a.ramp.printed[b] - a.ramp.tone[b]) * 1000.0);
        setColour(cr, channelColour(a.channel), 0.5);
        line(cr, p, a.ramp.tone, rampError, 1.0);
        setColour(cr, channelColour(a.channel));
        const Series s = toneSeries(a, [](const ToneFigures &t) { return t.error * 1000.0; });
        line(cr, p, s.x, s.y, 1.5);
        dots(cr, p, s.x, s.y, 2.5);
    }
    cairo_restore(cr);
}

void drawTexture(cairo_t *cr, const AnalysisRun &run) {
    // Scaled to the texture; an hvs far above it (a channel that misprints its tone) leaves the panel.
    double largest = 0.5;
    // The factor 1.6 keeps the highest dot well below the caption at the top: a texture of 0.002
    // gives an axis up to 3.2.
    for (const ChannelAnalysis &a : run.channels)
        for (const ToneFigures &t : a.tones)
            largest = std::max(largest, t.texture * 1000.0 * 1.6);
    const Plot p = plotIn(kReportPanels[kTexturePanel], 0.0, 1.0, 0.0, largest);
    drawAxes(cr, p, "input ink", "RMS after the eye's low-pass (thousandths)");
    clipTo(cr, p);
    for (const ChannelAnalysis &a : run.channels) {
        const Series hvs = toneSeries(a, [](const ToneFigures &t) { return t.hvs * 1000.0; });
        // Broad and faint, and drawn before the texture, so that both curves stay visible where
        // they coincide.
        setColour(cr, channelColour(a.channel), 0.35);
        line(cr, p, hvs.x, hvs.y, 3.0);
        const Series texture = toneSeries(a, [](const ToneFigures &t) { return t.texture * 1000.0; });
        setColour(cr, channelColour(a.channel));
        line(cr, p, texture.x, texture.y, 1.5);
        dots(cr, p, texture.x, texture.y, 2.5);
    }
    cairo_restore(cr);
    setColour(cr, kText);
    text(cr, p.left + 8.0, p.top + 16.0, "texture: h - mean h (dots); hvs: h - input (broad, faint)", 11.0);
}

// The even tones of the first channel nearest to 1/8, 1/4, 1/2 and 3/4 of full ink.
std::vector<const ToneFigures *> spectrumTones(const ChannelAnalysis &a) {
    // The pointers refer into a.tones, so they hold only as long as that vector is left unchanged.
    std::vector<const ToneFigures *> chosen;
    for (double want : {0.125, 0.25, 0.5, 0.75}) {
        const ToneFigures *best = nullptr;
        for (const ToneFigures &t : a.tones)
            if (!t.boundary && (!best || std::fabs(t.tone - want) < std::fabs(best->tone - want))) best = &t;
        // Two wanted tones can have the same nearest tone, which is listed once; the result can
        // therefore have fewer than four entries.
        if (best && std::find(chosen.begin(), chosen.end(), best) == chosen.end()) chosen.push_back(best);
    }
    return chosen;
}

void drawSpectra(cairo_t *cr, const AnalysisRun &run) {
    // Only the first channel of the run is shown. front needs a channel to exist, which
    // writeAnalysisReport has checked.
    const ChannelAnalysis &a = run.channels.front();
    const std::vector<const ToneFigures *> tones = spectrumTones(a);
    double largest = 1.5;
    // Power is plotted relative to the variance, so a pattern without variance cannot be scaled
    // and is passed over. Annulus 0 is left out, here and in the curves.
    for (const ToneFigures *t : tones)
        if (t->variance > 0)
            for (size_t r = 1; r < t->radialPower.size(); ++r)
                largest = std::max(largest, t->radialPower[r] / t->variance * 1.1);
    // The cap keeps one sharp peak from flattening the other curves; what rises above 8 is cut by
    // the clip.
    largest = std::min(largest, 8.0);
    // The largest radial frequency there is: the corner at 0.5 cycles per pixel along both axes,
    // about 0.707.
    const double fMax = std::sqrt(0.5);
    const Plot p = plotIn(kReportPanels[kSpectraPanel], 0.0, fMax, 0.0, largest);
    drawAxes(cr, p, "radial frequency (cycles per pixel)", "power / pattern variance");
    clipTo(cr, p);
    setColour(cr, kGuide);
    cairo_set_line_width(cr, 1.0);
    // Guides at the Nyquist frequency along an axis, 0.5, and at a quarter of it, the limit for
    // the share below a quarter Nyquist.
    for (double f : {0.125, 0.5}) {
        cairo_move_to(cr, std::round(p.px(f)) + 0.5, p.top);
        cairo_line_to(cr, std::round(p.px(f)) + 0.5, p.top + p.height);
        cairo_stroke(cr);
    }
    for (size_t i = 0; i < tones.size(); ++i) {
        const ToneFigures &t = *tones[i];
        // Skipping without renumbering keeps i, and so the colour, in step with the legend below.
        if (t.variance <= 0) continue;
        std::vector<double> xs, ys;
        for (size_t r = 1; r < t.radialPower.size(); ++r) {
            // Annulus r lies r / kSegment cycles per pixel from the origin.
            xs.push_back(static_cast<double>(r) / static_cast<double>(kSegment));
            ys.push_back(t.radialPower[r] / t.variance);
        }
        setColour(cr, kToneColours[i]);
        line(cr, p, xs, ys, 1.5);
        cairo_move_to(cr, p.px(t.principalFrequency), p.top + p.height);
        cairo_line_to(cr, p.px(t.principalFrequency), p.top + p.height - 12.0);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    double y = p.top + 16.0;
    setColour(cr, kText);
    text(cr, p.left + p.width - 8.0, y, "channel " + std::to_string(a.channel) + "; ticks: principal frequency", 11.0,
         false, 1.0);
    // Goes through the same list as the curves, so a tone without variance still has its legend
    // line although no curve is drawn.
    for (size_t i = 0; i < tones.size(); ++i) {
        y += 16.0;
        setColour(cr, kToneColours[i]);
        text(cr, p.left + p.width - 8.0, y,
             "input " + std::to_string(tones[i]->input) + " (" + formatFixed(tones[i]->tone * 100.0, 1) + " %)", 11.0,
             false, 1.0);
    }
}

void drawFigures(cairo_t *cr, const AnalysisRun &run) {
    const ReportPanel &panel = kReportPanels[kFiguresPanel];
    double y = panel.y + 24.0;
    const double x = panel.x + 14.0;
    for (const ChannelAnalysis &a : run.channels) {
        // Each channel takes 72 pixels, and the last 70 are kept for its lines and the footer.
        // With the panel at 590 and 360 high, y runs 614, 686, 758, 830 and stops at 902: four
        // channels fit, further ones are left out here.
        if (y > panel.y + panel.height - 70.0) break;
        setColour(cr, channelColour(a.channel));
        text(cr, x, y,
             "channel " + std::to_string(a.channel) + ": " + screenTypeName(a.info.screenType) + ", maxDrops " +
                 std::to_string(a.info.maxDrops),
             13.0, true);
        setColour(cr, kText);
        std::string coverage;
        for (size_t k = 1; k < a.coverage.size() && k < 8; ++k)
            coverage += (k > 1 ? ", " : "") + formatFixed(a.coverage[k], 3);
        // The list includes level 0, so a size above 8 means more than the seven levels written
        // out.
        if (a.coverage.size() > 8) coverage += ", ...";
        text(cr, x + 10.0, y + 17.0, "level coverage " + coverage + " (" + a.coverageSource + ")", 11.0);
        text(cr, x + 10.0, y + 33.0,
             "tone error mean " + formatFixed(a.meanAbsError * 1000.0, 2) + ", max " +
                 formatFixed(a.maxAbsError * 1000.0, 2) + "; ramp mean " +
                 formatFixed(a.ramp.meanAbsError * 1000.0, 2) + ", max " + formatFixed(a.ramp.maxAbsError * 1000.0, 2),
             11.0);
        text(cr, x + 10.0, y + 49.0,
             "texture " + formatFixed(a.meanTexture * 1000.0, 2) + ", hvs " + formatFixed(a.meanHvs * 1000.0, 2) +
                 ", anisotropy " +
                 (std::isnan(a.meanAnisotropyDb) ? std::string("-") : formatFixed(a.meanAnisotropyDb, 2)) + " dB",
             11.0);
        y += 72.0;
    }
    setColour(cr, kText);
    text(cr, x, panel.y + panel.height - 12.0,
         "means over the " + std::to_string(kEvenTones) + " even tones; max over every tone", 11.0);
}

void drawRampCrop(cairo_surface_t *surface, const AnalysisRun &run) {
    // Cairo requires pending drawing to be finished before the pixels are touched directly, and
    // the surface to be marked dirty afterwards.
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const ReportPanel &panel = kReportPanels[kRampPanel];
    const size_t strips = run.channels.size();
    for (int cy = 0; cy < kRampCropRows; ++cy) {
        // Shares the 39 rows out evenly. With four channels, rows 0 to 9 go to the first, 10 to 19
        // to the second, 20 to 29 to the third and 30 to 38 to the fourth.
        const size_t strip = static_cast<size_t>(cy) * strips / kRampCropRows;
        // First row of the strip, rounded up to match the rounding down above: strip 1 of 4 gives
        // (39 + 3) / 4 = 10.
        const int stripStart = static_cast<int>((strip * kRampCropRows + strips - 1) / strips);
        const ChannelAnalysis &a = run.channels[strip];
        // Each strip starts again at the first measured row, so the channels show the same part of
        // the ramp.
        const size_t row = kPatchMargin + static_cast<size_t>(cy - stripStart);
        for (int cx = 0; cx < kRampCropColumns; ++cx) {
            const uint8_t level = a.ramp.levels[row * kRampWidth + static_cast<size_t>(cx)];
            // A level without a coverage entry is drawn as full ink instead of reading past the
            // list.
            const uint8_t grey = rampGrey(level < a.coverage.size() ? a.coverage[level] : 1.0);
            for (int dy = 0; dy < kRampZoom; ++dy) {
                // The stride counts bytes, so the row offset is added before the cast to 32-bit
                // pixels. The extra 1, here and for the column, keeps the crop inside the panel's
                // frame.
                auto *pixels = reinterpret_cast<uint32_t *>(data + (panel.y + 1 + cy * kRampZoom + dy) * stride);
                for (int dx = 0; dx < kRampZoom; ++dx)
                    pixels[panel.x + 1 + cx * kRampZoom + dx] =
                        0xff000000u | (uint32_t{grey} << 16) | (uint32_t{grey} << 8) | grey;
            }
        }
    }
    cairo_surface_mark_dirty(surface);
}

} // namespace

void writeAnalysisReport(const std::string &path, const AnalysisRun &run) {
    // Has to come first: the spectra use the first channel and the crop divides by the number of
    // channels.
    if (run.channels.empty()) throw CliError("nothing to draw");
    const std::unique_ptr<cairo_surface_t, DestroySurface> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kReportWidth, kReportHeight));
    // Cairo reports a failed creation through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw CliError("cannot create the report picture");
    {
        // Destroyed at the end of the block, so no drawing is left in progress when the pixels are
        // written directly.
        const std::unique_ptr<cairo_t, DestroyContext> context(cairo_create(surface.get()));
        cairo_t *cr = context.get();
        // A new image surface starts out black, so the page is painted white first.
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
        cairo_paint(cr);

        setColour(cr, kText);
        std::string channels;
        for (const ChannelAnalysis &a : run.channels)
            channels += (channels.empty() ? "" : ", ") + std::to_string(a.channel);
        text(cr, 40.0, 40.0,
             "tessera analyze: " + run.screenset + ", channel" + (run.channels.size() > 1 ? "s " : " ") + channels,
             22.0, true);
        text(cr, 40.0, 66.0, "Eye: " + run.model.description(), 12.0);
        text(cr, 40.0, 84.0, "Patches: " + patchDescription(), 12.0);

        for (const ReportPanel &panel : kReportPanels)
            drawPanel(cr, panel);
        drawToneCurve(cr, run);
        drawToneError(cr, run);
        drawTexture(cr, run);
        drawSpectra(cr, run);
        drawFigures(cr, run);
        // A Cairo context keeps its first error and ignores later drawing, so one check here
        // covers all the calls above.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw CliError("drawing the report failed");
    }
    drawRampCrop(surface.get(), run);
    if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS)
        throw CliError("cannot write '" + path + "'");
}

} // namespace tessera::cli
