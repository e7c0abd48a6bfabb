// Progress bar drawing.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace tessera::cli {

namespace {
// Draws a one-line progress bar on standard error and wipes it again. advance() and finish() take
// the mutex, and draw() relies on advance() holding it. Nothing is drawn during the first second.
constexpr auto kQuietPeriod = std::chrono::seconds(1);
constexpr int kBarWidth = 30;
} // namespace

// A total of 0 becomes 1, since draw() divides by it.
ProgressBar::ProgressBar(std::string label, uint64_t totalUnits, bool enabled)
    : label_(std::move(label)), total_(totalUnits == 0 ? 1 : totalUnits),
      enabled_(enabled && isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::advance(uint64_t units, const std::string &note) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Capped at the total, so the filled part does not exceed kBarWidth and the count of dots does
    // not go below zero.
    done_ = done_ + units > total_ ? total_ : done_ + units;
    note_ = note;
    if (enabled_ && std::chrono::steady_clock::now() - start_ >= kQuietPeriod) draw();
}

void ProgressBar::draw() {
    const int filled = static_cast<int>(done_ * kBarWidth / total_);
    const int percent = static_cast<int>(done_ * 100 / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    // \r and erase-to-end keep the bar on one line however the note's length changes.
    std::fprintf(stderr, "\r%s [%s] %3d%% %s\x1b[K", label_.c_str(), bar.c_str(), percent, note_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a drawn bar nothing is written, so a second call, such as the destructor's, has no
    // effect.
    if (!drawn_) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace tessera::cli
