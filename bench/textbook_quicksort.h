// The quicksort of array_sort written the plain way, one comparison and one
// branch per element: the baseline that the benchmarks compare against.
#pragma once

inline void textbookSwap(int* block, int first, int second) {
  const int saved = block[first];
  block[first] = block[second];
  block[second] = saved;
}

inline void textbookQuicksort(int* block, int left, int right) {
  if (left >= right) return;
  textbookSwap(block, (left + right) / 2, left);
  const int pivot = block[left];
  int split = left;
  for (int i = left + 1; i <= right; ++i) {
    if (block[i] < pivot) textbookSwap(block, ++split, i);
  }
  textbookSwap(block, left, split);
  textbookQuicksort(block, left, split - 1);
  textbookQuicksort(block, split + 1, right);
}
