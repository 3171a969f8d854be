// The reservation file against the shared database, side by side in one
// run: the time of one durable reservation with one console, and the
// reservations per second of many consoles at once. The database is a
// private server on a Unix socket, with fsync and synchronous commit on,
// as the tests start it; the file lies in a temporary directory.
//
// Ends with the ratios, database over file, that the README quotes.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Route.h"
#include "database_store.h"
#include "file_store.h"
#include "postgres_server.h"
#include "process.h"

namespace {

// One store of each kind, made once for the whole run.
struct Stores {
  test_support::TemporaryDirectory directory;
  std::string filePath = (directory / "kratiseis.dat").string();
  test_support::PostgresServer server;
};

Stores& stores() {
  static Stores* made = new Stores;
  return *made;
}

// A class that has room in every slot: B on trains and aeroplanes, C on boats.
char roomyClassOf(int slot) { return slot >= 5 && slot <= 7 ? 'C' : 'B'; }

DatabaseStore connectedDatabase() {
  std::variant<DatabaseStore, std::string> connected =
      DatabaseStore::connect(stores().server.socketConninfo());
  if (const std::string* failure = std::get_if<std::string>(&connected)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    std::exit(1);
  }
  return std::move(std::get<DatabaseStore>(connected));
}

// A reservation and the cancellation that undoes it: two durable changes,
// so that a class never fills however long the run.
template <typename Store>
bool reserveAndCancel(Store& store, int slot) {
  const char seatClass = roomyClassOf(slot);
  const SeatOperationOutcome reserved =
      store.applySeatOperation(slot, {&Route::reserve, seatClass});
  const SeatOperationOutcome canceled = store.applySeatOperation(slot, {&Route::cancel, seatClass});
  return !reserved.errorLine && !canceled.errorLine;
}

template <typename Store>
void reset(Store& store, benchmark::State& state) {
  if (store.resetAll()) state.SkipWithError("the reset failed");
}

template <typename MakeStore>
void oneConsole(benchmark::State& state, MakeStore makeStore) {
  auto store = makeStore();
  reset(store, state);
  for (auto _ : state) {
    if (!reserveAndCancel(store, 2)) state.SkipWithError("a change failed");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_OneConsoleFile(benchmark::State& state) {
  oneConsole(state, [] { return FileStore(stores().filePath); });
}
void BM_OneConsoleDatabase(benchmark::State& state) { oneConsole(state, connectedDatabase); }

// Every console is a process of its own, as the operators' consoles are.
// They connect, then wait for the start together; the time runs from the
// start until the last has ended.
template <typename MakeStore>
void consolesAtOnce(benchmark::State& state, MakeStore makeStore) {
  const int consoles = int(state.range(0));
  constexpr int kPairsPerConsole = 20;
  {
    auto store = makeStore();
    reset(store, state);
  }
  for (auto _ : state) {
    int start[2];
    if (::pipe(start) != 0) state.SkipWithError("pipe");
    std::vector<pid_t> children;
    for (int c = 0; c < consoles; ++c) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(start[1]);
        auto store = makeStore();
        char go;
        if (::read(start[0], &go, 1) < 0) ::_exit(2);
        bool ok = true;
        for (int k = 0; k < kPairsPerConsole; ++k) ok = reserveAndCancel(store, c % 12) && ok;
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    // Let every console connect before the clock starts.
    ::usleep(300'000);
    const auto began = std::chrono::steady_clock::now();
    ::close(start[1]);  // every console reads the end of the pipe at once
    bool allOk = true;
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      allOk = allOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    state.SetIterationTime(took.count());
    if (!allOk) state.SkipWithError("a console failed");
  }
  state.SetItemsProcessed(state.iterations() * consoles * kPairsPerConsole * 2);
}

void BM_ConsolesAtOnceFile(benchmark::State& state) {
  consolesAtOnce(state, [] { return FileStore(stores().filePath); });
}
void BM_ConsolesAtOnceDatabase(benchmark::State& state) {
  consolesAtOnce(state, connectedDatabase);
}

// Keeps the items per second of every run, to give the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) perSecond_[run.benchmark_name()] = items->second.value;
    }
  }

  void printRatios() const {
    printRatio("one console: time per durable change, database / file",
               "BM_OneConsoleFile/min_time:2.000/real_time",
               "BM_OneConsoleDatabase/min_time:2.000/real_time", true);
    printRatio("64 consoles at once: changes per second, database / file",
               "BM_ConsolesAtOnceFile/64/manual_time", "BM_ConsolesAtOnceDatabase/64/manual_time",
               false);
  }

 private:
  void printRatio(const char* what, const std::string& file, const std::string& database,
                  bool timeRatio) const {
    const auto f = perSecond_.find(file);
    const auto d = perSecond_.find(database);
    if (f == perSecond_.end() || d == perSecond_.end()) return;
    const double ratio = timeRatio ? f->second / d->second : d->second / f->second;
    std::printf("%s: %.2f (file %.0f/s, database %.0f/s)\n", what, ratio, f->second, d->second);
  }

  std::map<std::string, double> perSecond_;
};

}  // namespace

BENCHMARK(BM_OneConsoleFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OneConsoleDatabase)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ConsolesAtOnceFile)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsolesAtOnceDatabase)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!test_support::PostgresServer::available()) {
    std::fprintf(stderr, "%s\n", test_support::PostgresServer::unavailableReason().c_str());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
