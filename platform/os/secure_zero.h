// Clearing of memory that held secrets, in a way the optimiser keeps, and containers that clear
// their storage before they give it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace os {

inline void SecureZero(void *data, std::size_t size) {
  if (!data || size == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(data, 0, size);
  // The compiler must take the cleared bytes as read here, so the clearing stays.
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
  while (size--) *p++ = 0;
#endif
}

// Clears the stack just below the caller's frame, where a function it called may have spilled
// secrets from registers (optimised code keeps such spills in the red zone, out of reach of the
// callee's own clearing).
[[gnu::noinline]] inline void ClearStackBelow() {
  unsigned char area[512];
  SecureZero(area, sizeof area);
}

// Clears every block it frees: a vector's old storage when it grows, its last when it goes.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U> &) noexcept {}
  T *allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T *p, std::size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U> &) const noexcept {
    return true;
  }
};

// Bytes that may be secret (commands, answers, key material).
using WipedBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace os
