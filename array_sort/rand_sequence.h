// The values that rand() gives after srand(seed), from a generator of the
// program's own that can start at any position of the sequence: the C
// library's additive generator, rebuilt here, so that several threads can
// each draw their own part of one long sequence without a lock per value.
//
// The generator keeps 31 words of 32 bits. Seeding fills them from the seed
// by a multiplicative congruential step; from then on every new word is the
// sum, modulo 2^32, of the words 3 and 31 places back, and each value is a
// new word shifted right by one. The first 310 values after seeding are
// thrown away. Since the recurrence is linear, the word at any position is a
// fixed combination of the 31 seeded words: its coefficients are those of
// x^n modulo the recurrence's polynomial x^31 - x^28 - 1, which take a few
// dozen polynomial products to find.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace array_sort {

class RandSequence {
 public:
  // The sequence after srand(seed), from its value number `position` (0 is
  // the first value that rand() gives).
  explicit RandSequence(unsigned seed, std::int64_t position = 0);
  RandSequence(const RandSequence&) = delete;
  RandSequence& operator=(const RandSequence&) = delete;

  int next() {
    if (next_ == kEnd) refill();
    return int(words_[next_++] >> 1);
  }
  // The next `count` values, into `out`.
  void fill(int* out, std::int64_t count);

  static constexpr int kLag = 31;     // the words of the state
  static constexpr int kNearLag = 3;  // how far back the nearer of the two words summed lies

 private:
  // A multiple of kNearLag: refill() makes kNearLag words a step.
  static constexpr int kBatch = 1023;
  static constexpr int kEnd = kLag + kBatch;

  // Moves the last kLag words to the front and computes kBatch new ones.
  void refill();

  // Every word is the sum of the words kNearLag and kLag places before it;
  // the values still to give are those of words_[next_, kEnd).
  std::uint32_t words_[kEnd];
  int next_ = kEnd;
};

// The C library's srand() and rand(), or a stand-in for them in tests.
struct RandFunctions {
  void (*seed)(unsigned) = std::srand;
  int (*draw)() = std::rand;
};

// Whether the draws after seed(seed) are the values of RandSequence(seed):
// false under a C library whose rand() is another generator. Seeds and
// draws (and so leaves the generator advanced).
bool randIsThisGenerator(unsigned seed, const RandFunctions& rand = {});

}  // namespace array_sort
