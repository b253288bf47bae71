// A search of this process's own writable memory (heap arenas with their free chunks, thread
// stacks, anonymous mappings, the libraries' data) for byte strings, for tests that check what
// secrets a library leaves behind. Linux only; under AddressSanitizer its shadow is skipped and
// freed chunks are read in its quarantine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace memscan {

struct Range {
  const void *begin;
  std::size_t size;
};

// One thing looked for: a name and its bytes, which the caller keeps in a range it skips (the
// search copies them nowhere else). Each run of 8 bytes of it (the whole of a shorter one, which
// must be at least 6 bytes) counts, read forwards and backwards, so a copy whose first bytes a
// free list overwrote, and a copy sent least significant byte first, are found.
struct Secret {
  std::string name;
  const std::uint8_t *bytes;
  std::size_t size;
};

struct Hit {
  std::string secret;
  bool reversed;
  std::uintptr_t address;
  std::string mapping;  // the line of /proc/self/maps it lies in
};

// Keeps freed memory where it was: no trimming of the heap and no separate mappings for large
// blocks (glibc malloc), so that a freed secret stays to be found.
void KeepFreedMemory();

// Every place in the private writable mappings, outside `skip`, where a run of a secret lies.
// The main thread's stack, where the search itself works, is not searched: secrets are to be
// handled on another thread, whose stack is.
std::vector<Hit> Scan(const std::vector<Secret> &secrets, const std::vector<Range> &skip);

std::string Describe(const std::vector<Hit> &hits, std::size_t max = 40);

}  // namespace memscan
