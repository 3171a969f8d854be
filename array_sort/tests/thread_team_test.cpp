// The helper threads of a parallel step: each runs the work once, and each
// runs it with the whole affinity of the process, whichever CPU it was
// started on, so that the kernel may still move it away from a busy CPU.
#include "thread_team.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

cpu_set_t affinityOfThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}

TEST(ThreadTeam, EveryHelperRunsTheWorkWithTheWholeAffinity) {
  const cpu_set_t allowed = affinityOfThisThread();
  for (int helpers : {1, 3, 8, CPU_COUNT(&allowed) + 1}) {
    std::mutex mutex;
    std::vector<cpu_set_t> seen;
    {
      const ThreadTeam team(helpers, [&] {
        const cpu_set_t mine = affinityOfThisThread();
        const std::lock_guard lock(mutex);
        seen.push_back(mine);
      });
      EXPECT_EQ(team.helperCount(), helpers);
    }
    ASSERT_EQ(int(seen.size()), helpers);
    for (const cpu_set_t& mine : seen) {
      EXPECT_TRUE(CPU_EQUAL(&mine, &allowed))
          << helpers << " helpers: a helper runs with " << CPU_COUNT(&mine) << " CPUs of "
          << CPU_COUNT(&allowed);
    }
  }
}

}  // namespace
