// The memory of a freshly allocated block: the kernel gives it page by page
// on first touch, and at ten million elements that is tens of milliseconds
// of faults and zeroing on the thread that fills it. Here the block asks
// for huge pages where the system offers them on request, and a helper
// thread faults the pages in ahead of the fill.
#pragma once

#include <cstddef>
#include <optional>

#include "thread_team.h"

namespace array_sort {

class PagesFaultedAhead {
 public:
  // Advises huge pages on the block; with `helper`, starts a thread that
  // faults the block in from its start (none if it cannot be started).
  PagesFaultedAhead(void* block, std::size_t bytes, bool helper);
  PagesFaultedAhead(const PagesFaultedAhead&) = delete;
  PagesFaultedAhead& operator=(const PagesFaultedAhead&) = delete;

 private:
  std::optional<ThreadTeam> helper_;  // joined when this ends
};

}  // namespace array_sort
