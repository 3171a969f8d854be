// The values that rand() gives after srand(seed), drawn from a generator of
// the program's own: the C library's reentrant form of the same generator
// on a state seeded the same way, so that a long fill takes no lock per
// value.
#pragma once

#include <cstdint>
#include <cstdlib>

class RandSequence {
 public:
  explicit RandSequence(unsigned seed);
  RandSequence(const RandSequence&) = delete;
  RandSequence& operator=(const RandSequence&) = delete;

  int next() {
    std::int32_t value = 0;
    random_r(&state_, &value);
    return value;
  }

 private:
  // 128 bytes of state is the size that rand()'s own generator starts with.
  char table_[128] = {};
  random_data state_{};
};
