// Start-up, shutdown and the requests between them, as Python threads meet them: shutdown waits for
// the requests that are running, and no request starts once shutdown has begun, so the library never
// releases a screenset under an engine. The QA runner starts the library itself and runs alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tessera::python {

enum class Phase { Stopped, Started, Stopping, RunningQa };

// Every call here is made without the interpreter lock.
class Lifetime {
  public:
    static Lifetime &instance();

    // TesseraStartup; a start-up that fails is shut down again at once, so the next attempt starts clean.
    int32_t startup(const char *settingsPath);
    // Stops new requests, waits for the running ones, runs `beforeShutdown` (it ends open pages), then
    // TesseraShutdown. Returns TesseraErrInvalidArgument when the library is not started.
    int32_t shutdown(const std::function<void()> &beforeShutdown);
    // Runs `qa` with the library stopped and no start-up possible meanwhile; false when it is started.
    bool runStopped(const std::function<void()> &qa);
    Phase phase();

    // Counts one request while the library is started; `entered` is false otherwise.
    class Request {
      public:
        Request();
        ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;
        bool entered() const { return entered_; }

      private:
        bool entered_ = false;
    };

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    Phase phase_ = Phase::Stopped;
    int64_t running_ = 0;
};

} // namespace tessera::python
