// The sort of array_sort against std::sort (and the plain one-branch
// version) on the same rand() data, side by side in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "quicksort.h"
#include "textbook_quicksort.h"

// The code measured is array_sort's own.
using namespace array_sort;

namespace {

// The data is kept between calls and rebuilt only when the count changes. The fixed seed gives the
// same values at each rebuild, so the three sorts meet identical input at a given size. The
// reference is to that one shared vector, so a call with another count overwrites what an earlier
// caller holds.
const std::vector<int>& randData(std::size_t count) {
  static std::vector<int> data;
  if (data.size() != count) {
    std::srand(12345);
    data.resize(count);
    for (int& value : data) value = std::rand();
  }
  return data;
}

template <typename Sort>
void sortCopies(benchmark::State& state, Sort sort) {
  const std::vector<int>& data = randData(std::size_t(state.range(0)));
  std::vector<int> block(data.size());
  for (auto _ : state) {
    // Sorting in place uses up the input, so each iteration gets a fresh copy with the clock
    // stopped. Without it, the second iteration would time an already sorted array.
    state.PauseTiming();
    std::copy(data.begin(), data.end(), block.begin());
    state.ResumeTiming();
    sort(block.data(), int(block.size()));
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ArraySortQuicksort(benchmark::State& state) {
  // The last index is inclusive here, unlike the end pointer that std::sort takes.
  sortCopies(state, [](int* block, int length) { quicksortRange(block, 0, length - 1); });
}
void BM_StdSort(benchmark::State& state) {
  sortCopies(state, [](int* block, int length) { std::sort(block, block + length); });
}
void BM_TextbookQuicksort(benchmark::State& state) {
  sortCopies(state, [](int* block, int length) { textbookQuicksort(block, 0, length - 1); });
}

}  // namespace

BENCHMARK(BM_ArraySortQuicksort)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextbookQuicksort)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
