/*
 * Makes UUIDs from two 64-bit draws of a generator that each thread seeds once, on its first call,
 * so threads share no state.
 */
#include "util/uuid.h"

#include <fmt/format.h>

#include <random>

namespace tarnwick {

std::string new_uuid() {
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::uint64_t hi = gen(), lo = gen();
  // Clears and sets four bits, so the third group begins with 4.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  // The top two bits become 10, so the fourth group begins with 8, 9, a or b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF,
                     lo >> 48, lo & 0xFFFFFFFFFFFFULL);
}

}  // namespace tarnwick
