// Owners of FFTW buffers and plans.
#include "measure_fft.h"

#include <new>

namespace tessera::measure::fft {

// Hands out FFTW memory through owning pointers and destroys plans under the shared planner lock.
// A count of zero still requests one element, so a null block means failure. The mutex is not
// recursive: never release a plan while holding it.
RealBuffer realBuffer(size_t count) {
    auto *block = static_cast<double *>(fftw_malloc(sizeof(double) * (count ? count : 1)));
    if (!block) throw std::bad_alloc();
    return RealBuffer(block);
}

ComplexBuffer complexBuffer(size_t count) {
    auto *block = static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * (count ? count : 1)));
    if (!block) throw std::bad_alloc();
    return ComplexBuffer(block);
}

void DestroyPlan::operator()(fftw_plan plan) const {
    const std::lock_guard<std::mutex> hold(plannerLock());
    fftw_destroy_plan(plan);
}

std::mutex &plannerLock() {
    static std::mutex lock;
    return lock;
}

} // namespace tessera::measure::fft
