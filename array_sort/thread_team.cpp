// The helper threads of a parallel step, each started on a CPU other than
// its creator's, and the count of the CPUs that the process may run on.
#include "thread_team.h"

#include <pthread.h>
#include <sched.h>

#include <new>
#include <system_error>

namespace array_sort {

namespace {

// The CPUs of the process's affinity, the calling thread's own last, so that
// helper i starts on spare[i % size] and the first helpers get CPUs of their
// own. Empty when the affinity cannot be read.
std::vector<int> startingCpus(cpu_set_t& allowed) {
  std::vector<int> cpus;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  const int here = sched_getcpu();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed) && cpu != here) cpus.push_back(cpu);
  }
  if (here >= 0 && CPU_ISSET(here, &allowed)) cpus.push_back(here);
  return cpus;
}

// Moves the calling thread onto `cpu`, then gives it back the whole
// affinity, so that the kernel may still move it later. A new thread starts
// on its creator's CPU, and the kernel was seen to leave the two there
// together for tens of milliseconds while another allowed CPU stood idle:
// a sort of 10^6 elements on two CPUs took 18 or 35 ms from run to run.
void startOn(int cpu, const cpu_set_t& allowed) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return;
  pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
}

}  // namespace

ThreadTeam::ThreadTeam(int helpers, const std::function<void()>& work) {
  cpu_set_t allowed;
  std::vector<int> cpus;
  try {
    helpers_.reserve(std::size_t(helpers > 0 ? helpers : 0));
    if (helpers > 0) cpus = startingCpus(allowed);
  } catch (const std::bad_alloc&) {
    return;  // no memory to keep track of helpers: the caller works alone
  }
  for (int i = 0; i < helpers; ++i) {
    try {
      if (cpus.empty()) {
        helpers_.emplace_back(work);
      } else {
        helpers_.emplace_back([work, allowed, cpu = cpus[std::size_t(i) % cpus.size()]] {
          startOn(cpu, allowed);
          work();
        });
      }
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

}  // namespace array_sort
