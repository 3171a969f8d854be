#include "thread_team.h"

#include <sched.h>

#include <system_error>

ThreadTeam::ThreadTeam(int helpers, const std::function<void()>& work) {
  helpers_.reserve(std::size_t(helpers > 0 ? helpers : 0));
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // out of threads or memory for a stack: go on with those started
    }
  }
}

ThreadTeam::~ThreadTeam() {
  for (std::thread& helper : helpers_) helper.join();
}

int usableCpuCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  const int count = CPU_COUNT(&allowed);
  return count > 0 ? count : 1;
}
