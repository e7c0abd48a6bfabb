// The library's life under Python threads: one started library per process, requests counted so that
// shutdown waits for them.
#include "python_lifetime.h"

#include "tessera.h"

namespace tessera::python {

Lifetime &Lifetime::instance() {
    static Lifetime lifetime;
    return lifetime;
}

int32_t Lifetime::startup(const char *settingsPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::Stopped) return TesseraErrInvalidArgument;
    const int32_t result = TesseraStartup(settingsPath, nullptr);
    if (result == TesseraErrInvalidArgument) return result; // started by another host in the process
    if (result != TesseraOk) {
        // A start-up that failed after creating its context keeps it until a shutdown releases it.
        TesseraShutdown();
        return result;
    }
    phase_ = Phase::Started;
    return TesseraOk;
}

int32_t Lifetime::shutdown(const std::function<void()> &beforeShutdown) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (phase_ != Phase::Started) return TesseraErrInvalidArgument;
    phase_ = Phase::Stopping;
    idle_.wait(lock, [this] { return running_ == 0; });
    beforeShutdown();
    const int32_t result = TesseraShutdown();
    phase_ = Phase::Stopped;
    return result;
}

bool Lifetime::runStopped(const std::function<void()> &qa) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != Phase::Stopped) return false;
        phase_ = Phase::RunningQa;
    }
    qa();
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::Stopped;
    return true;
}

Phase Lifetime::phase() {
    std::lock_guard<std::mutex> lock(mutex_);
    return phase_;
}

Lifetime::Request::Request() {
    Lifetime &life = instance();
    std::lock_guard<std::mutex> lock(life.mutex_);
    if (life.phase_ != Phase::Started) return;
    ++life.running_;
    entered_ = true;
}

Lifetime::Request::~Request() {
    if (!entered_) return;
    Lifetime &life = instance();
    std::lock_guard<std::mutex> lock(life.mutex_);
    if (--life.running_ == 0) life.idle_.notify_all();
}

} // namespace tessera::python
