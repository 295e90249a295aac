/*
 * Hashes a sequence of 32-bit values, and sets of such hashes, into four 64-bit lanes. Each append
 * folds one item into the running lanes and raises a count, which finish mixes in with the lanes.
 * Finishing changes nothing in the builder, so appending may go on afterwards.
 */
#include "KXPrismVeil_OccurrenceFingerprint.h"

#include <cstring>

namespace kx_self_occurrence_core {

namespace {

constexpr uint64_t kG = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kM1 = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t kM2 = 0x94D049BB133111EBull;
constexpr uint64_t kP = 0x9E3779B185EBCA87ull;
constexpr uint64_t kTwoG = 0x3C6EF372FE94F82Aull;

// The finaliser of splitmix64.
uint64_t sMix(uint64_t z)
{
  z ^= z >> 30;
  z *= kM1;
  z ^= z >> 27;
  z *= kM2;
  z ^= z >> 31;
  return z;
}

// bits must stay within 1 to 63, since 0 would shift by 64, which is undefined.
uint64_t sRotl(uint64_t v, unsigned bits) { return (v << bits) | (v >> (64u - bits)); }

}  // namespace

const uint64_t PathFingerprintBuilder::salts[4] = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull,
                                                   0xD6E8FEB86659FD93ull};
const unsigned PathFingerprintBuilder::rotations[4] = {13, 29, 41, 53};
const uint64_t PathSetFingerprintBuilder::salts[4] = {0x517CC1B727220A95ull, 0x6C8E9CF570932BD5ull,
                                                      0x94D049BB133111EBull, 0xDA942042E4DD58B5ull};

bool operator==(const PathFingerprint& a, const PathFingerprint& b)
{
  return a.lanes[0] == b.lanes[0] && a.lanes[1] == b.lanes[1] && a.lanes[2] == b.lanes[2] && a.lanes[3] == b.lanes[3];
}

void PathFingerprintBuilder::append(uint32_t value)
{
  // Value in the high half, position in the low: value 5 at position 2 gives 0x0000000500000002,
  // so a repeated value hashes differently at each place.
  const uint64_t t = (static_cast<uint64_t>(value) << 32) ^ count;
  for (int i = 0; i < 4; ++i) {
    const uint64_t h = sMix(salts[i] + t + kG);
    // The old lane goes through the rotation and multiplication too, which makes the result depend
    // on order.
    lanes[i] = sRotl(h ^ lanes[i], rotations[i]) * kP;
  }
  ++count;
}

void PathFingerprintBuilder::appendDouble(double value)
{
  uint64_t bits = 0;
  if (value != 0.0) {  // -0.0 and +0.0 are one value
    std::memcpy(&bits, &value, sizeof(bits));
  }
  append(static_cast<uint32_t>(bits));
  append(static_cast<uint32_t>(bits >> 32));
}

PathFingerprint PathFingerprintBuilder::finish() const
{
  const uint64_t a = count + kG;
  PathFingerprint out;
  for (int i = 0; i < 4; ++i) {
    out.lanes[i] = sMix((lanes[i] ^ (a + static_cast<uint64_t>(i) * kG)) + kG);
  }
  return out;
}

void PathSetFingerprintBuilder::append(const PathFingerprint& fingerprint)
{
  for (int i = 0; i < 4; ++i) {
    // Addition commutes, so order drops out, and a fingerprint added twice does not cancel as it
    // would with XOR.
    lanes[i] += sMix((fingerprint.lanes[i] ^ salts[i]) + kG);
  }
  ++count;
}

void PathSetFingerprintBuilder::merge(const PathSetFingerprintBuilder& other)
{
  for (int i = 0; i < 4; ++i) {
    // Same result as appending the other set's fingerprints here one by one; a path in both sets
    // counts twice.
    lanes[i] += other.lanes[i];
  }
  count += other.count;
}

PathFingerprint PathSetFingerprintBuilder::finish() const
{
  const uint64_t a = count + kTwoG;
  PathFingerprint out;
  for (int i = 0; i < 4; ++i) {
    out.lanes[i] = sMix((lanes[i] ^ sMix(a + static_cast<uint64_t>(i) * kG)) + kG);
  }
  return out;
}

}  // namespace kx_self_occurrence_core
