#include "rand_sequence.h"

RandSequence::RandSequence(unsigned seed) {
  initstate_r(seed, table_, sizeof table_, &state_);
  srandom_r(seed, &state_);
}
