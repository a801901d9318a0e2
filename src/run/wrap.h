// Clock and counter arithmetic that wraps like the sound driver's 32-bit
// counters instead of overflowing.
#pragma once
#include <cstdint>

namespace melkon {

inline int32_t wrap_add(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace melkon
