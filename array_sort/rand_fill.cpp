// The block filled with rand()'s values: by every thread from its own
// position of the rebuilt sequence, or from rand() itself on one thread.
#include "rand_fill.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "block_pages.h"
#include "thread_team.h"

namespace array_sort {

namespace {

// Elements a thread draws after one jump: a jump costs about as much as a
// few thousand draws, and parts this size leave no thread idle for long
// at the end.
constexpr int kPartLength = 1 << 18;

void fillInParallel(int* block, int length, unsigned seed, int threads) {
  const int parts = length / kPartLength + (length % kPartLength != 0);
  std::atomic<int> nextPart{0};
  const auto fillParts = [&] {
    for (int part = nextPart.fetch_add(1, std::memory_order_relaxed); part < parts;
         part = nextPart.fetch_add(1, std::memory_order_relaxed)) {
      const int first = part * kPartLength;
      RandSequence values(seed, first);
      values.fill(block + first, std::min(kPartLength, length - first));
    }
  };
  const ThreadTeam team(std::min(threads, parts) - 1, fillParts);
  fillParts();
}

}  // namespace

void fillWithRand(int* block, int length, unsigned seed, int threads, const RandFunctions& rand) {
  const std::size_t bytes = std::size_t(length) * sizeof(int);
  if (randIsThisGenerator(seed, rand)) {
    // The threads of the fill fault the block in as they go.
    const PagesFaultedAhead pages(block, bytes, /*helper=*/false);
    if (threads > 1) {
      fillInParallel(block, length, seed, threads);
    } else {
      RandSequence(seed).fill(block, length);
    }
    return;
  }
  const PagesFaultedAhead pages(block, bytes, threads > 1);
  rand.seed(seed);
  for (int i = 0; i < length; ++i) block[i] = rand.draw();
}

}  // namespace array_sort
