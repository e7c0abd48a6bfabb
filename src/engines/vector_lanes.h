// Vector lanes for the engines' inner loops: GCC vector extensions (which clang shares) of 4 or 8
// lanes, and the choice between a loop's baseline build and its AVX2 variant, made once per process
// from the processor's features. Both variants compute every lane exactly as the scalar code would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessera {

template <int N> struct Lanes {
    typedef float Floats __attribute__((vector_size(4 * N)));
    typedef int32_t Ints __attribute__((vector_size(4 * N)));
    typedef uint16_t Shorts __attribute__((vector_size(2 * N)));
};

// Vectors go to helpers by reference: inlined into an AVX2 variant, they keep the baseline's calling
// convention (and the compiler's warning about it quiet).

// True when any lane of a comparison mask is set.
template <typename Ints> inline bool anyLane(const Ints &mask) {
    uint64_t words[sizeof(Ints) / 8];
    std::memcpy(words, &mask, sizeof words);
    uint64_t any = 0;
    for (uint64_t w : words)
        any |= w;
    return any != 0;
}

// True when the AVX2 variants run on this thread: the processor has AVX2 and no BaselineLanes is alive
// on the thread.
bool avx2Lanes();

// While one exists, the engines on this thread run their baseline variants (tests compare the two).
class BaselineLanes {
  public:
    BaselineLanes();
    ~BaselineLanes();
    BaselineLanes(const BaselineLanes &) = delete;
    BaselineLanes &operator=(const BaselineLanes &) = delete;
};

} // namespace tessera

// Marks a function as the AVX2 variant of a loop.
#define TESSERA_AVX2 __attribute__((target("avx2")))
