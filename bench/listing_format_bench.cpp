// The cost of one listing line: the listing's formatter against
// std::to_chars, on the same rand() values, side by side in one run.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "listing_format.h"

// The code measured is array_sort's own.
using namespace array_sort;

namespace {

constexpr int kLines = 1 << 16;

const std::vector<int>& randValues() {
  static const std::vector<int> values = [] {
    std::srand(12345);
    std::vector<int> drawn(kLines);
    for (int& value : drawn) value = std::rand();
    return drawn;
  }();
  return values;
}

void BM_ListingFormatter(benchmark::State& state) {
  const std::vector<int>& values = randValues();
  std::string buffer(kLines * kLongestListingLine + kListingSlack, '\0');
  const auto first = int(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(formatListingLines(values.data(), first, kLines, buffer.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ToChars(benchmark::State& state) {
  const std::vector<int>& values = randValues();
  std::string buffer(kLines * kLongestListingLine + kListingSlack, '\0');
  const auto first = int(state.range(0));
  for (auto _ : state) {
    char* out = buffer.data();
    char* const end = out + buffer.size();
    for (int i = 0; i < kLines; ++i) {
      out = std::to_chars(out, end, first + i).ptr;
      std::memcpy(out, "::\t", 3);
      out = std::to_chars(out + 3, end, values[std::size_t(i)]).ptr;
      *out++ = '\n';
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

// Lines numbered from 0 and from five million: short and seven-digit indices.
BENCHMARK(BM_ListingFormatter)->Arg(0)->Arg(5'000'000);
BENCHMARK(BM_ToChars)->Arg(0)->Arg(5'000'000);

BENCHMARK_MAIN();
