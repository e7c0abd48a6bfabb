// FFTW buffers and plans held by owners that release them, and the one lock around FFTW's planner,
// which is not safe to call from several threads at once. Buffers come from fftw_malloc so that their
// alignment, and with it the plan FFTW picks, is the same in every run: the figures repeat exactly.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <mutex>

namespace tessera::measure::fft {

struct FreeBuffer {
    void operator()(void *block) const { fftw_free(block); }
};
using RealBuffer = std::unique_ptr<double[], FreeBuffer>;
using ComplexBuffer = std::unique_ptr<fftw_complex[], FreeBuffer>;

RealBuffer realBuffer(size_t count);
ComplexBuffer complexBuffer(size_t count);

struct DestroyPlan {
    void operator()(fftw_plan plan) const;
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, DestroyPlan>;

// FFTW's planner, and plan destruction, run under this lock.
std::mutex &plannerLock();

} // namespace tessera::measure::fft
