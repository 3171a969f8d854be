// The rebuilt generator of rand(): its seeding, the jump to any position of
// the sequence, and the draws from there.
#include "rand_sequence.h"

#include <algorithm>
#include <array>

namespace array_sort {

namespace {

constexpr int kLag = RandSequence::kLag;
constexpr int kNearLag = RandSequence::kNearLag;
// Values thrown away after seeding: ten rounds of the state.
constexpr int kDiscarded = 10 * kLag;

using Words = std::array<std::uint32_t, kLag>;

// The seeded state: the seed (1 for 0), then each word 16807 times the one
// before modulo 2^31 - 1, computed in 32-bit signed steps as the C library
// does (Schrage's method), which is also what it gives for seeds of 2^31
// and above, taken as negative.
Words seededWords(unsigned seed) {
  Words words{};
  std::int32_t word = std::int32_t(seed == 0 ? 1 : seed);
  words[0] = std::uint32_t(word);
  for (int i = 1; i < kLag; ++i) {
    const std::int32_t high = word / 127773;
    const std::int32_t low = word % 127773;
    word = 16807 * low - 2836 * high;
    if (word < 0) word += 2147483647;
    words[std::size_t(i)] = std::uint32_t(word);
  }
  return words;
}

// A polynomial of degree below kLag over the integers modulo 2^32: the
// coefficients of x^0 to x^30.
using Polynomial = std::array<std::uint32_t, kLag>;

// a * b modulo x^31 - x^28 - 1: each term x^d of degree 31 and above is
// x^(d-3) + x^(d-31), replaced from the highest down.
Polynomial multiply(const Polynomial& a, const Polynomial& b) {
  std::uint32_t product[2 * kLag - 1] = {};
  for (int i = 0; i < kLag; ++i) {
    for (int j = 0; j < kLag; ++j) product[i + j] += a[std::size_t(i)] * b[std::size_t(j)];
  }
  for (int d = 2 * kLag - 2; d >= kLag; --d) {
    product[d - kNearLag] += product[d];
    product[d - kLag] += product[d];
  }
  Polynomial reduced;
  std::copy_n(product, kLag, reduced.begin());
  return reduced;
}

// x * a modulo the same polynomial.
Polynomial timesX(const Polynomial& a) {
  Polynomial shifted{};
  const std::uint32_t top = a[kLag - 1];
  for (int i = kLag - 1; i > 0; --i) shifted[std::size_t(i)] = a[std::size_t(i - 1)];
  shifted[kLag - kNearLag] += top;
  shifted[0] += top;
  return shifted;
}

Polynomial xToThe(std::uint64_t exponent) {
  Polynomial result{};
  result[0] = 1;
  Polynomial square{};
  square[1] = 1;
  for (; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = multiply(result, square);
    square = multiply(square, square);
  }
  return result;
}

}  // namespace

// The words w[i] of the generator: w[0..30] are the seeded state, w[31..33]
// repeat w[0..2] (the C library's first three sums add words that are not
// yet part of the recurrence), and from w[34] on w[i] = w[i-3] + w[i-31].
// So the recurrence holds for every i of 34 and above over base words
// w[3..33], and value number k is w[kFirstValue + k] >> 1.
RandSequence::RandSequence(unsigned seed, std::int64_t position) {
  constexpr int kFirstValue = kLag + kNearLag + kDiscarded;  // 344
  const Words seeded = seededWords(seed);
  Words base;
  for (int i = 0; i < kLag; ++i) {
    base[std::size_t(i)] = seeded[std::size_t((i + kNearLag) % kLag)];
  }
  // w[3 + n] is the sum of base[i] times the coefficient of x^i in x^n.
  // The kLag words before value number `position` go where refill() takes
  // the words that the next batch follows on from: the end of the array.
  const std::int64_t firstWord = kFirstValue + position - kLag;
  Polynomial power = xToThe(std::uint64_t(firstWord - kNearLag));
  for (int t = 0; t < kLag; ++t) {
    std::uint32_t word = 0;
    for (int i = 0; i < kLag; ++i) word += power[std::size_t(i)] * base[std::size_t(i)];
    words_[kBatch + t] = word;
    power = timesX(power);
  }
}

void RandSequence::refill() {
  std::copy_n(words_ + kBatch, kLag, words_);
  for (int i = kLag; i < kEnd; ++i) words_[i] = words_[i - kNearLag] + words_[i - kLag];
  next_ = kLag;
}

void RandSequence::fill(int* out, std::int64_t count) {
  while (count > 0) {
    if (next_ == kEnd) refill();
    const int run = int(std::min<std::int64_t>(count, kEnd - next_));
    for (int i = 0; i < run; ++i) out[i] = int(words_[next_ + i] >> 1);
    next_ += run;
    out += run;
    count -= run;
  }
}

bool randIsThisGenerator(unsigned seed, const RandFunctions& rand) {
  // Past the seeded words and several rounds of the recurrence.
  constexpr int kCompared = 1000;
  rand.seed(seed);
  RandSequence own(seed);
  for (int i = 0; i < kCompared; ++i) {
    if (own.next() != rand.draw()) return false;
  }
  return true;
}

}  // namespace array_sort
