// The identity hashes of a Self Layer occurrence: a 256-bit fingerprint of one layer path (the
// order of what is appended matters) and of a set of paths (it does not: lanes are wrapping sums,
// so two sets merge by adding them). They only tell occurrences apart in the host's cache
// identity; they are never stored or compared with a stored value.
#pragma once

#include <cstdint>

namespace kx_self_occurrence_core {

struct PathFingerprint {
  uint64_t lanes[4];
};

bool operator==(const PathFingerprint& a, const PathFingerprint& b);
inline bool operator!=(const PathFingerprint& a, const PathFingerprint& b) { return !(a == b); }

// Order-dependent: starts from the first 256 bits of the fraction of pi.
struct PathFingerprintBuilder {
  static const uint64_t salts[4];
  static const unsigned rotations[4];

  uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  uint64_t count = 0;

  void append(uint32_t value);
  // A double as its IEEE-754 pattern (a zero of either sign as 0), low 32 bits first.
  void appendDouble(double value);
  PathFingerprint finish() const;
};

// Order-independent: a new set is all zero.
struct PathSetFingerprintBuilder {
  static const uint64_t salts[4];

  uint64_t lanes[4] = {0, 0, 0, 0};
  uint64_t count = 0;

  void append(const PathFingerprint& fingerprint);
  // Adds another set's lanes and count (the union of two sets of distinct paths).
  void merge(const PathSetFingerprintBuilder& other);
  PathFingerprint finish() const;
};

// The four letters of a tag as one value, the first letter most significant.
constexpr uint32_t kxFourCC(char a, char b, char c, char d)
{
  return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) | static_cast<uint32_t>(static_cast<unsigned char>(d));
}

constexpr uint32_t kTagPath = kxFourCC('K', 'X', 'S', 'P');
constexpr uint32_t kTagTime = kxFourCC('T', 'I', 'M', 'E');
constexpr uint32_t kTagRoot = kxFourCC('R', 'O', 'O', 'T');

}  // namespace kx_self_occurrence_core
