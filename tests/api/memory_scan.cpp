/*
 * Searches this process's private writable memory for copies of given byte strings, read forwards
 * and backwards. Needles turns each secret into sorted 8-byte run values, or 6 bytes from each end
 * of a shorter secret. It keeps them in a mapping of their own, with a 65536-bit filter on each
 * run's first two bytes. Scan lists the mappings from /proc/self/maps, drops the sanitizer shadow
 * and the main stack, and cuts the skip ranges and the needle area out of each. ScanRange loads 8
 * bytes at every address of the gaps, checks the filter, then binary-searches, merging nearby
 * matches of one secret into one hit.
 */
#include "memory_scan.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define MEMSCAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMSCAN_ASAN 1
#endif
#endif
#ifdef MEMSCAN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace memscan {

namespace {

constexpr std::size_t kRun = 8;
constexpr std::size_t kShortest = 6;

struct Mapping {
  std::uintptr_t begin, end;
  std::string line;
};

// Private, readable and writable mappings, from /proc/self/maps.
std::vector<Mapping> WritableMappings() {
  std::vector<Mapping> out;
  FILE *maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return out;
  char line[1024];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
    // Needs r, w and p (private) in the permission field, so shared mappings, such as a MAP_SHARED
    // page, are never listed.
    if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.push_back({begin, end, text});
  }
  std::fclose(maps);
  return out;
}

// The sanitizer's shadow of the whole address space: no program data lies in it.
bool IsShadow(const Mapping &m) {
#ifdef MEMSCAN_ASAN
  std::size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  // The shadow is taken as offset up to offset plus a 47-bit address space scaled down: with scale
  // 3, offset plus 2^44 bytes. Any overlap with that span counts as shadow.
  const std::uintptr_t end = offset + ((std::uintptr_t{1} << 47) >> scale);
  return m.begin < end && m.end > offset;
#else
  (void)m;
  return false;
#endif
}

struct Needle {
  std::uint64_t value;  // the run as a little-endian load reads it
  std::size_t secret;
  bool reversed;
  bool operator<(const Needle &o) const { return value < o.value; }
};

// Bytes at..at+n of b, or of b read backwards, as a little-endian load.
std::uint64_t Load(const Secret &b, std::size_t at, std::size_t n, bool reversed) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = reversed ? b.size - 1 - (at + i) : at + i;
    v |= std::uint64_t{b.bytes[k]} << (8 * i);
  }
  return v;
}

// The runs of every secret, in memory of their own (mapped, so that no freed heap block keeps
// them), which the search skips.
class Needles {
 public:
  explicit Needles(const std::vector<Secret> &secrets) {
    // There are two needles per run position, one per direction. A 16-byte secret has 9 runs and
    // so 18 needles; a 6- or 7-byte secret has just 2.
    for (const Secret &s : secrets) count_ += 2 * (s.size < kRun ? 1 : s.size - kRun + 1);
    // The area holds the 8192-byte filter first, then room for every needle, rounded up to whole
    // 4096-byte pages.
    bytes_ = (count_ * sizeof(Needle) + 65536 / 8 + 4095) / 4096 * 4096;
    void *area = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) std::abort();
    area_ = static_cast<std::uint8_t *>(area);
    first_two_ = reinterpret_cast<std::uint64_t *>(area_);
    full_ = reinterpret_cast<Needle *>(area_ + 65536 / 8);
    for (std::size_t s = 0; s < secrets.size(); ++s) {
      const Secret &b = secrets[s];
      if (b.size < kShortest) std::abort();
      for (bool reversed : {false, true}) {
        if (b.size < kRun) {
          // short_ has 64 entries, so it holds at most 32 secrets shorter than kRun; a 33rd
          // aborts.
          if (short_count_ == std::size(short_)) std::abort();
          short_[short_count_] = {Load(b, 0, kShortest, reversed), s, reversed};
          Mark(short_[short_count_++].value);
          continue;
        }
        for (std::size_t at = 0; at + kRun <= b.size; ++at) {
          full_[full_count_] = {Load(b, at, kRun, reversed), s, reversed};
          Mark(full_[full_count_++].value);
        }
      }
    }
    // The short ones after the full ones.
    Needle *shorts = full_ + full_count_;
    std::copy(short_, short_ + short_count_, shorts);
    // Once the shorts are copied into the mapped area, clearing the member array leaves their only
    // copy in the area Scan skips.
    std::memset(short_, 0, sizeof short_);
    std::sort(full_, full_ + full_count_);
    std::sort(shorts, shorts + short_count_);
  }
  ~Needles() {
    std::memset(area_, 0, bytes_);
    munmap(area_, bytes_);
  }
  Needles(const Needles &) = delete;
  Needles &operator=(const Needles &) = delete;

  Range Area() const { return {area_, bytes_}; }
  // Tests the bit for the low 16 bits of v, which are the first two bytes in memory. For example,
  // 0x0142 = 322 gives word 5, bit 2. A clear bit rules out every needle; a set bit may still be a
  // false match.
  bool Maybe(std::uint64_t v) const { return (first_two_[(v & 0xFFFF) / 64] >> (v % 64)) & 1; }
  // Full runs are searched first. Failing those, the load is cut to its first 6 bytes for the
  // short needles, whose filter bits come from the same two leading bytes.
  const Needle *Find(std::uint64_t v) const {
    if (const Needle *n = Search(full_, full_count_, v)) return n;
    constexpr std::uint64_t kShortMask = (std::uint64_t{1} << (8 * kShortest)) - 1;
    return Search(full_ + full_count_, short_count_, v & kShortMask);
  }

 private:
  static const Needle *Search(const Needle *list, std::size_t n, std::uint64_t key) {
    const Needle *it = std::lower_bound(list, list + n, Needle{key, 0, false});
    return it != list + n && it->value == key ? it : nullptr;
  }
  void Mark(std::uint64_t v) { first_two_[(v & 0xFFFF) / 64] |= std::uint64_t{1} << (v % 64); }

  std::size_t count_ = 0, bytes_ = 0;
  std::uint8_t *area_ = nullptr;
  std::uint64_t *first_two_ = nullptr;  // bit set of the first two bytes of every run
  Needle *full_ = nullptr;              // sorted, then the short ones sorted
  std::size_t full_count_ = 0;
  Needle short_[64] = {};
  std::size_t short_count_ = 0;
};

// One-byte alignment allows a load at every address, and may_alias allows reading memory of any
// type.
typedef std::uint64_t LooseU64 __attribute__((aligned(1), may_alias));

// Reads memory the sanitizer marks as freed or as a redzone: not instrumented, and calls no
// intercepted function on it.
__attribute__((no_sanitize_address, noinline)) void ScanRange(
    std::uintptr_t begin, std::uintptr_t end, const Needles &needles,
    const std::vector<Secret> &secrets, const std::string &line, std::vector<Hit> &hits) {
  if (end - begin < kRun) return;
  std::uintptr_t last_hit = 0;
  std::size_t last_secret = ~std::size_t{0};
  for (std::uintptr_t p = begin; p + kRun <= end; ++p) {
    const std::uint64_t v = *reinterpret_cast<const LooseU64 *>(p);
    if (!needles.Maybe(v)) continue;
    const Needle *n = needles.Find(v);
    if (!n) continue;
    // One hit for a run of matches of one secret.
    if (n->secret == last_secret && p - last_hit <= secrets[n->secret].size) {
      last_hit = p;
      continue;
    }
    last_hit = p;
    last_secret = n->secret;
    hits.push_back({secrets[n->secret].name, n->reversed, p, line});
  }
}

}  // namespace

void KeepFreedMemory() {
  // Freed memory at the heap's top is kept until 1 GiB is free. Blocks under 32 MiB come from the
  // heap, not from mappings that free would unmap.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Holes are sorted by start and walked with a cursor per mapping. For mapping 0x1000-0x5000 and
// hole 0x2000-0x3000, the scanned ranges are 0x1000-0x2000 and 0x3000-0x5000. max keeps
// overlapping holes from moving the cursor back.
std::vector<Hit> Scan(const std::vector<Secret> &secrets, const std::vector<Range> &skip) {
  const Needles needles(secrets);
  std::vector<Range> all = skip;
  all.push_back(needles.Area());
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> holes;
  for (const Range &r : all) {
    const auto b = reinterpret_cast<std::uintptr_t>(r.begin);
    holes.emplace_back(b, b + r.size);
  }
  std::sort(holes.begin(), holes.end());
  std::vector<Hit> hits;
  for (const Mapping &m : WritableMappings()) {
    if (IsShadow(m) || m.line.ends_with("[stack]")) continue;
    std::uintptr_t at = m.begin;
    for (const auto &[hb, he] : holes) {
      if (he <= at || hb >= m.end) continue;
      if (hb > at) ScanRange(at, hb, needles, secrets, m.line, hits);
      at = std::max(at, he);
    }
    if (at < m.end) ScanRange(at, m.end, needles, secrets, m.line, hits);
  }
  return hits;
}

std::string Describe(const std::vector<Hit> &hits, std::size_t max) {
  std::ostringstream out;
  for (std::size_t i = 0; i < hits.size() && i < max; ++i) {
    const Hit &h = hits[i];
    out << h.secret << (h.reversed ? " (reversed)" : "") << " at 0x" << std::hex << h.address
        << std::dec << " in " << h.mapping << "\n";
  }
  // Only the first max hits are spelled out; the rest are counted.
  if (hits.size() > max) out << "... " << hits.size() - max << " more\n";
  return out.str();
}

}  // namespace memscan
