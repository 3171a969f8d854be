#include "thread_team.h"

#include <sched.h>

#include <new>
#include <system_error>

ThreadTeam::ThreadTeam(int helpers, const std::function<void()>& work) {
  try {
    helpers_.reserve(std::size_t(helpers > 0 ? helpers : 0));
  } catch (const std::bad_alloc&) {
    return;  // no memory to keep track of helpers: the caller works alone
  }
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread or no stack for it: go on with those started
    } catch (const std::bad_alloc&) {
      break;  // no memory for the thread's own record: likewise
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
