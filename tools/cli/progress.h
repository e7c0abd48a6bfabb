// A progress bar on standard error for work that takes longer than a second, drawn only when standard
// error is a terminal. The work reports units done between the library calls it makes, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessera::cli {

class ProgressBar {
  public:
    ProgressBar(std::string label, uint64_t totalUnits, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Adds finished units; `note` says what runs next ("channel 2 of 4").
    void advance(uint64_t units, const std::string &note);
    // Clears the bar before the caller prints its results.
    void finish();

  private:
    void draw();

    std::string label_;
    std::string note_;
    uint64_t total_;
    uint64_t done_ = 0;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
};

} // namespace tessera::cli
