// The chart's pixels are light values (255 paper white, 0 black), as a photograph would store them.
// The lit scene is sampled 4 x 4 times per pixel, so its edges are smooth like a photograph's; the
// ramp, wedge, text, line pairs and zone plate are drawn hard-edged, to show what the screens keep of
// fine detail.
#include "test_chart.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tessera::samplegen {
namespace {

constexpr int kMargin = 8;
constexpr int kInnerWidth = kChartWidth - 2 * kMargin; // 496

// Scene and side column.
constexpr int kSceneX = kMargin;
constexpr int kSceneY = 94;
constexpr int kSceneWidth = 352;
constexpr int kSceneHeight = 282;
constexpr int kColumnX = 368;

uint8_t toGrey(double light) {
    const double clamped = std::clamp(light, 0.0, 1.0);
    return static_cast<uint8_t>(clamped * 255.0 + 0.5);
}

// Light value of an ink fraction.
uint8_t inkGrey(double ink) { return toGrey(1.0 - ink); }

void fillRect(GreyCanvas &canvas, int x, int y, int w, int h, uint8_t grey) {
    for (int row = std::max(y, 0); row < std::min(y + h, canvas.height); ++row)
        for (int column = std::max(x, 0); column < std::min(x + w, canvas.width); ++column)
            canvas.at(column, row) = grey;
}

void frameRect(GreyCanvas &canvas, int x, int y, int w, int h, uint8_t grey) {
    fillRect(canvas, x, y, w, 1, grey);
    fillRect(canvas, x, y + h - 1, w, 1, grey);
    fillRect(canvas, x, y, 1, h, grey);
    fillRect(canvas, x + w - 1, y, 1, h, grey);
}

double smoothStep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

struct Vector3 {
    double x, y, z;
};

Vector3 normalised(Vector3 v) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); // correctly rounded everywhere
    return {v.x / length, v.y / length, v.z / length};
}

double dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Sphere {
    double cx, cy, radius, albedo;
    // Elliptical soft shadow on the floor.
    double shadowX, shadowY, shadowA, shadowB;
};

constexpr Sphere kSpheres[] = {
    {150.0, 150.0, 70.0, 0.92, 185.0, 222.0, 80.0, 16.0},
    {285.0, 205.0, 32.0, 0.50, 302.0, 236.0, 38.0, 8.0},
};
constexpr double kHorizon = 190.0;

// Light value of the scene at scene coordinates (x, y), in pixels with fractions.
double sceneLight(double x, double y) {
    static const Vector3 toLight = normalised({-0.55, -0.65, 0.52});
    static const Vector3 halfway = normalised({toLight.x, toLight.y, toLight.z + 1.0});

    for (const Sphere &s : kSpheres) {
        const double nx = (x - s.cx) / s.radius;
        const double ny = (y - s.cy) / s.radius;
        const double inside = 1.0 - nx * nx - ny * ny;
        if (inside <= 0.0) continue;
        const Vector3 normal{nx, ny, std::sqrt(inside)};
        const double diffuse = std::max(0.0, dot(normal, toLight));
        // Blinn highlight with exponent 40, by repeated multiplication.
        const double p = std::max(0.0, dot(normal, halfway));
        const double p2 = p * p, p4 = p2 * p2, p8 = p4 * p4, p16 = p8 * p8, p32 = p16 * p16;
        const double highlight = p32 * p8;
        // Light thrown back from the floor onto the sphere's lower half.
        const double bounce = 0.08 * std::max(0.0, ny);
        return s.albedo * (0.10 + 0.85 * diffuse + bounce) + 0.45 * highlight;
    }

    if (y < kHorizon) {
        // The wall: a smooth fall-off from a light spot near the top left.
        const double dx = x - 60.0, dy = y - 20.0;
        const double d2 = (dx * dx + dy * dy) / (360.0 * 360.0);
        return std::max(0.30, 0.95 - 0.60 * d2);
    }
    const double depth = (y - kHorizon) / (kSceneHeight - kHorizon);
    const double across = (x - 120.0) / kSceneWidth;
    double floor = 0.62 - 0.22 * depth - 0.15 * across * across;
    // A soft contact shadow where floor meets wall.
    if (y < kHorizon + 6.0) floor *= 0.85 + 0.15 * (y - kHorizon) / 6.0;
    for (const Sphere &s : kSpheres) {
        const double ex = (x - s.shadowX) / s.shadowA;
        const double ey = (y - s.shadowY) / s.shadowB;
        floor *= 0.45 + 0.55 * smoothStep(0.15, 1.0, ex * ex + ey * ey);
    }
    return floor;
}

void drawScene(GreyCanvas &canvas) {
    for (int row = 0; row < kSceneHeight; ++row) {
        for (int column = 0; column < kSceneWidth; ++column) {
            double sum = 0.0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    sum += sceneLight(column + (j + 0.5) / 4.0, row + (i + 0.5) / 4.0);
            canvas.at(kSceneX + column, kSceneY + row) = toGrey(sum / 16.0);
        }
    }
    frameRect(canvas, kSceneX, kSceneY, kSceneWidth, kSceneHeight, 0);
}

std::string percentText(int percent) { return std::to_string(percent) + "%"; }

void drawRampAndWedge(GreyCanvas &canvas) {
    // Continuous ramp from paper white to full ink, one grey step per pixel column or less.
    constexpr int rampY = 26, rampHeight = 20;
    for (int column = 0; column < kInnerWidth; ++column) {
        const uint8_t grey = inkGrey(static_cast<double>(column) / (kInnerWidth - 1));
        fillRect(canvas, kMargin + column, rampY, 1, rampHeight, grey);
    }
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const std::string label = percentText(quarter * 25);
        const int centre = kMargin + quarter * (kInnerWidth - 1) / 4;
        const int width = textWidth(label, 1);
        const int left = std::clamp(centre - width / 2, kMargin, kMargin + kInnerWidth - width);
        fillRect(canvas, centre, rampY + rampHeight, 1, 2, 0);
        drawText(canvas, left, rampY + rampHeight + 3, label, 1, 0);
    }

    // Sixteen patches from 0 to 100 % ink, each labelled with its ink in per cent.
    constexpr int wedgeY = 60, wedgeHeight = 24, steps = 16, patch = kInnerWidth / steps;
    for (int k = 0; k < steps; ++k) {
        const double ink = static_cast<double>(k) / (steps - 1);
        fillRect(canvas, kMargin + k * patch, wedgeY, patch, wedgeHeight, inkGrey(ink));
        const std::string label = std::to_string((k * 100 + (steps - 1) / 2) / (steps - 1));
        const int left = kMargin + k * patch + (patch - textWidth(label, 1)) / 2;
        drawText(canvas, left, wedgeY + (wedgeHeight - kGlyphHeight) / 2, label, 1, ink < 0.5 ? 0 : 255);
    }
}

void drawLinePairs(GreyCanvas &canvas, int y) {
    drawText(canvas, kColumnX, y, "LINE PAIRS 1 2 3 PX", 1, 0);
    constexpr int group = 40, pitch = 48, side = 32;
    for (int w = 1; w <= 3; ++w) {
        const int left = kColumnX + (w - 1) * pitch;
        for (int row = 0; row < side; ++row) {
            for (int column = 0; column < group; ++column) {
                // Vertical lines above, horizontal lines below.
                if ((column / w) % 2 == 0) canvas.at(left + column, y + 10 + row) = 0;
                if ((row / w) % 2 == 0) canvas.at(left + column, y + 14 + side + row) = 0;
            }
        }
    }
}

// Binary rings whose spacing shrinks outwards until it is finer than a pixel.
void drawZonePlate(GreyCanvas &canvas, int cx, int cy, int radius) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int r2 = dx * dx + dy * dy;
            if (r2 > radius * radius) continue;
            canvas.at(cx + dx, cy + dy) = (r2 / 64) % 2 == 0 ? 0 : 255;
        }
    }
}

void drawTextColumn(GreyCanvas &canvas) {
    int y = kSceneY;
    for (const char *line : {"THE QUICK BROWN FOX", "JUMPS OVER THE LAZY", "DOG. 0123456789"}) {
        drawText(canvas, kColumnX, y, line, 1, 0);
        y += 9;
    }
    y += 3;
    drawText(canvas, kColumnX, y, "GREY TEXT AT 50% INK", 1, inkGrey(0.5));
    drawText(canvas, kColumnX, y + 9, "GREY TEXT AT 25% INK", 1, inkGrey(0.25));
    y += 22;
    fillRect(canvas, kColumnX, y, kChartWidth - kMargin - kColumnX, 29, 0);
    drawText(canvas, kColumnX + 4, y + 5, "WHITE ON BLACK", 1, 255);
    drawText(canvas, kColumnX + 4, y + 16, "(REVERSE) 1:2/3+4", 1, 255);
    y += 37;
    drawText(canvas, kColumnX, y, "TESSERA", 2, 0);
    drawLinePairs(canvas, y + 22);
    drawZonePlate(canvas, kColumnX + 68, 336, 38);
}

} // namespace

GreyCanvas testChart() {
    GreyCanvas chart(kChartWidth, kChartHeight, 255);
    drawText(chart, kMargin, 5, "TESSERA TEST CHART", 2, 0);
    const std::string note = "512 X 384 PIXELS, 8-BIT GREY";
    drawText(chart, kChartWidth - kMargin - textWidth(note, 1), 9, note, 1, 0);
    drawRampAndWedge(chart);
    drawScene(chart);
    drawTextColumn(chart);
    return chart;
}

GreyCanvas chartCrop(const GreyCanvas &chart, int x, int y, int width, int height) {
    const int left = std::clamp(x, 0, chart.width);
    const int top = std::clamp(y, 0, chart.height);
    const int w = std::clamp(width, 0, chart.width - left);
    const int h = std::clamp(height, 0, chart.height - top);
    GreyCanvas crop(w, h, 255);
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column)
            crop.pixels[static_cast<size_t>(row) * w + column] =
                chart.pixels[static_cast<size_t>(top + row) * chart.width + left + column];
    return crop;
}

std::string pgmBytes(const GreyCanvas &canvas, const std::string &comment) {
    std::string bytes =
        "P5\n# " + comment + "\n" + std::to_string(canvas.width) + " " + std::to_string(canvas.height) + "\n255\n";
    bytes.append(reinterpret_cast<const char *>(canvas.pixels.data()), canvas.pixels.size());
    return bytes;
}

} // namespace tessera::samplegen
