// The helper threads of a parallel step: each runs the work once, and each
// runs it with the whole affinity of the process, whichever CPU it was
// started on, so that the kernel may still move it away from a busy CPU.
// Each starts on a CPU of the affinity, the first ones on CPUs other than
// their creator's.
#include "thread_team.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The code under test is array_sort's own.
using namespace array_sort;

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

// Which two CPUs of this process's affinity the creator is narrowed to.
enum class Pair { lowest, highest };

struct PlacementCase {
  const char* name;
  Pair pair;
  int helpers;
};

std::ostream& operator<<(std::ostream& out, const PlacementCase& c) { return out << c.name; }

const PlacementCase kPlacements[] = {
    {"OneHelperBesideItsCreator", Pair::lowest, 1},
    // Numbered beyond the count of CPUs that the affinity holds.
    {"OneHelperOnHighNumberedCpus", Pair::highest, 1},
    // More helpers than CPUs, as when the affinity was narrowed after the
    // count was taken: they take the CPUs in turn, none outside them.
    {"MoreHelpersThanCpus", Pair::highest, 5},
};

std::vector<int> cpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

bool setAffinity(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

class HelperPlacement : public testing::TestWithParam<PlacementCase> {};

// The CPU that a helper is on as its work begins is where it was started:
// the kernel has had no time to move it. A creator pinned to the first of
// its two CPUs and then given both stays where it runs; its teams are made
// 30 times, on a thread of the test's own.
TEST_P(HelperPlacement, HelpersStartOnTheAffinitysCpusBesideTheirCreator) {
  const PlacementCase& c = GetParam();
  const std::vector<int> all = cpusOf(affinityOfThisThread());
  if (all.size() < 2) GTEST_SKIP() << "this process may run on one CPU only";
  const std::vector<int> pair = c.pair == Pair::lowest
                                    ? std::vector{all[0], all[1]}
                                    : std::vector{all[all.size() - 2], all[all.size() - 1]};
  constexpr int kStarts = 30;
  int startsOnTheOtherCpu = 0;  // a helper of the team started on the creator's other CPU
  std::vector<int> startedOn;
  std::thread creator([&] {
    for (int start = 0; start < kStarts; ++start) {
      if (!setAffinity({pair[0]}) || !setAffinity(pair)) return;
      const int creatorCpu = sched_getcpu();
      std::mutex mutex;
      std::vector<int> cpus;
      {
        const ThreadTeam team(c.helpers, [&] {
          const int cpu = sched_getcpu();
          const std::lock_guard lock(mutex);
          cpus.push_back(cpu);
        });
      }
      if (std::any_of(cpus.begin(), cpus.end(), [&](int cpu) { return cpu != creatorCpu; })) {
        ++startsOnTheOtherCpu;
      }
      startedOn.insert(startedOn.end(), cpus.begin(), cpus.end());
    }
  });
  creator.join();
  ASSERT_EQ(int(startedOn.size()), kStarts * c.helpers) << "the creator's affinity was refused";
  for (int cpu : startedOn) {
    EXPECT_TRUE(cpu == pair[0] || cpu == pair[1])
        << "a helper started on CPU " << cpu << ", outside " << pair[0] << " and " << pair[1];
  }
  // Without the kernel's moves it would be every start; a loaded machine
  // may move a creator or a helper now and then.
  EXPECT_GE(startsOnTheOtherCpu, kStarts * 2 / 3)
      << "a helper started on the other CPU than its creator's in only " << startsOnTheOtherCpu
      << " of " << kStarts << " starts";
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperPlacement, testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
