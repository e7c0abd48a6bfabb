// The C runtime's rand/srand linear congruential generator, reproduced exactly: screened output (and
// with it every QA checksum) depends on each draw. State is per thread and reseeded for every pass.
#pragma once

#include <cstdint>

namespace tessera {

class CrtRandom {
public:
    explicit CrtRandom(uint32_t seed = 1) : state_(seed) {}
    void seed(uint32_t seed) { state_ = seed; }
    // A number from 0 to 32767.
    int32_t next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int32_t>((state_ >> 16) & 32767u);
    }

private:
    uint32_t state_;
};

// The generator state of the calling thread.
inline CrtRandom &threadRandom() {
    thread_local CrtRandom generator;
    return generator;
}

} // namespace tessera
