// The reservation file against the shared database, side by side in one
// run: the time of one durable change with one console, and the changes
// per second of many consoles at once. The database is a private server on
// a Unix socket, with fsync and synchronous commit on, as the tests start
// it; the file lies in a temporary directory.
//
// The two are timed in turn, A B B A A B ..., and each pair gives a ratio:
// the machine's noise, which moves both of a pair alike, mostly cancels,
// and the median of the pairs is what is reported (database_over_file).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "Route.h"
#include "database_store.h"
#include "file_store.h"
#include "postgres_server.h"
#include "process.h"

namespace {

using Seconds = std::chrono::duration<double>;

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

FileStore fileStore() { return FileStore(stores().filePath); }

DatabaseStore connectedDatabase() {
  std::variant<DatabaseStore, std::string> connected =
      DatabaseStore::connect(stores().server.socketConninfo());
  if (const std::string* failure = std::get_if<std::string>(&connected)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    std::exit(1);
  }
  return std::move(std::get<DatabaseStore>(connected));
}

// A class that has room in every slot: B on trains and aeroplanes, C on boats.
char roomyClassOf(int slot) { return slot >= 5 && slot <= 7 ? 'C' : 'B'; }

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

void resetBoth() {
  FileStore file = fileStore();
  DatabaseStore database = connectedDatabase();
  if (file.resetAll() || database.resetAll()) {
    std::fprintf(stderr, "the reset failed\n");
    std::exit(1);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times a round on each store in turn, alternating which goes first; a
// round gives its seconds, or a negative number when a change failed.
template <typename TimeFile, typename TimeDatabase>
void sideBySide(benchmark::State& state, TimeFile timeFile, TimeDatabase timeDatabase,
                double changesPerRound, bool perSecond) {
  std::vector<double> fileSeconds;
  std::vector<double> databaseSeconds;
  std::vector<double> ratios;
  for (auto _ : state) {
    const bool fileFirst = ratios.size() % 2 == 0;
    double file = fileFirst ? timeFile() : 0;
    const double database = timeDatabase();
    if (!fileFirst) file = timeFile();
    if (file <= 0 || database <= 0) {
      state.SkipWithError("a change failed");
      return;
    }
    state.SetIterationTime(file + database);
    fileSeconds.push_back(file);
    databaseSeconds.push_back(database);
    ratios.push_back(database / file);
  }
  state.counters["file_ms"] = median(fileSeconds) * 1e3 / changesPerRound;
  state.counters["database_ms"] = median(databaseSeconds) * 1e3 / changesPerRound;
  state.counters["file_per_s"] = changesPerRound / median(fileSeconds);
  state.counters["database_per_s"] = changesPerRound / median(databaseSeconds);
  // Time per change for one console; changes per second (the inverse) for
  // many, where more is better.
  if (!perSecond) {
    state.counters["database_over_file_time"] = median(ratios);
  } else {
    for (double& ratio : ratios) ratio = 1 / ratio;
    state.counters["database_over_file_per_s"] = median(ratios);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["lowest_ratio"] = ratios.front();
  state.counters["highest_ratio"] = ratios.back();
}

// One console: a round of reservations and cancellations in this process.
template <typename Store>
double timeOneConsole(Store& store, int pairs) {
  const auto began = std::chrono::steady_clock::now();
  for (int k = 0; k < pairs; ++k) {
    if (!reserveAndCancel(store, 2)) return -1;
  }
  return Seconds(std::chrono::steady_clock::now() - began).count();
}

void BM_OneConsole(benchmark::State& state) {
  constexpr int kPairs = 100;
  resetBoth();
  FileStore file = fileStore();
  DatabaseStore database = connectedDatabase();
  sideBySide(
      state, [&] { return timeOneConsole(file, kPairs); },
      [&] { return timeOneConsole(database, kPairs); }, 2.0 * kPairs, false);
}

// Many consoles: every console a process of its own, as the operators'
// consoles are. They open their store, then wait for the start together;
// the time runs from the start until the last has ended.
template <typename MakeStore>
double timeConsolesAtOnce(int consoles, int pairs, MakeStore makeStore) {
  int start[2];
  if (::pipe(start) != 0) return -1;
  std::vector<pid_t> children;
  for (int c = 0; c < consoles; ++c) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      auto store = makeStore();
      char go;
      if (::read(start[0], &go, 1) < 0) ::_exit(2);
      bool ok = true;
      for (int k = 0; k < pairs; ++k) ok = reserveAndCancel(store, c % 12) && ok;
      std::fflush(nullptr);
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::usleep(300'000);  // every console has connected by now
  const auto began = std::chrono::steady_clock::now();
  ::close(start[1]);  // every console reads the end of the pipe at once
  bool allOk = true;
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    allOk = allOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double took = Seconds(std::chrono::steady_clock::now() - began).count();
  return allOk ? took : -1;
}

void BM_ConsolesAtOnce(benchmark::State& state) {
  const int consoles = int(state.range(0));
  constexpr int kPairs = 20;
  resetBoth();
  sideBySide(
      state, [&] { return timeConsolesAtOnce(consoles, kPairs, fileStore); },
      [&] { return timeConsolesAtOnce(consoles, kPairs, connectedDatabase); },
      2.0 * consoles * kPairs, true);
}

}  // namespace

BENCHMARK(BM_OneConsole)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsolesAtOnce)
    ->Arg(64)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!test_support::PostgresServer::available()) {
    std::fprintf(stderr, "%s\n", test_support::PostgresServer::unavailableReason().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
