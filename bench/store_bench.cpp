// The stores side by side in one run: the reservation file against the
// shared database, the database store against the least a change can cost
// (the floor) and against itself before the change keys, directly on the
// server's socket, and across a network between offices. The time of one
// durable change with one console, and the changes per second of many
// consoles at once. The database is a private server on a Unix socket, with
// fsync and synchronous commit on, as the tests start it; the file lies in
// a temporary directory.
//
// The contenders of a case are timed in turn, A B B A A B ..., and each
// round gives a ratio of each to the first: the machine's noise, which
// moves all of a round alike, mostly cancels, and the median of the rounds
// is what is reported (database_over_file, store_over_floor, ...), with
// the lowest and the highest round. Beside the times, the server's CPU
// time per change of each contender (_server_us): what its processes
// took during the contender's rounds, living and ended, over the changes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Route.h"
#include "command_line.h"
#include "database_store.h"
#include "file_store.h"
#include "postgres_server.h"
#include "process.h"
#include "socket_relay.h"
#include "sql_consoles.h"

using database::DatabaseStore;

namespace {

using Seconds = std::chrono::duration<double>;

// Each way between an office and the server, as across a country: every
// round trip costs twice this, so the cases over the relay count round
// trips and the time the rows stay locked, not the server's work.
constexpr std::chrono::milliseconds kNetworkDelay{20};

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

reservations::FileStore fileStore() { return reservations::FileStore(stores().filePath); }

DatabaseStore connectedDatabase(const std::string& conninfo) {
  std::variant<DatabaseStore, std::string> connected = DatabaseStore::connect(conninfo, command_line::kDefaultWaitBound);
  if (const std::string* failure = std::get_if<std::string>(&connected)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    std::exit(1);
  }
  return std::move(std::get<DatabaseStore>(connected));
}

// A console's store: connected, and with every route listed once, as a
// console has listed the routes before it makes its first change.
DatabaseStore consoleDatabase(const std::string& conninfo) {
  DatabaseStore store = connectedDatabase(conninfo);
  if (const RecordsRead listed = store.readRecords(0, routes::kRouteCount); listed.errorLine) {
    std::fprintf(stderr, "%s\n", listed.errorLine->c_str());
    std::exit(1);
  }
  return store;
}

DatabaseStore consoleDatabase() { return consoleDatabase(stores().server.socketConninfo()); }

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
  for (const SeatOperationOutcome* outcome : {&reserved, &canceled}) {
    if (outcome->errorLine) std::fprintf(stderr, "%s\n", outcome->errorLine->c_str());
  }
  return !reserved.errorLine && !canceled.errorLine;
}

void resetBoth() {
  reservations::FileStore file = fileStore();
  DatabaseStore database = connectedDatabase(stores().server.socketConninfo());
  if (file.resetAll() || database.resetAll()) {
    std::fprintf(stderr, "the reset failed\n");
    std::exit(1);
  }
}

// The CPU time, user and system, that a process of the server has taken,
// in seconds; with its ended children's where asked (the postmaster's:
// the backends of the consoles that have gone). None for one that ended.
double cpuSecondsOf(pid_t process, bool withEndedChildren) {
  std::ifstream file("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t afterName = text.rfind(')');
  if (afterName == std::string::npos) return 0;
  std::istringstream fields(text.substr(afterName + 2));
  std::vector<double> values;
  for (std::string field; values.size() < 15 && fields >> field;) values.push_back(std::atof(field.c_str()));
  if (values.size() < 15) return 0;
  // From the state (field 3) on: utime is field 14, cstime 17.
  const double ticks = values[11] + values[12] + (withEndedChildren ? values[13] + values[14] : 0);
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> serverChildren() {
  const pid_t postmaster = stores().server.postmasterPid();
  std::ifstream file("/proc/" + std::to_string(postmaster) + "/task/" +
                     std::to_string(postmaster) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

// What the server's processes have taken so far, once no more than the
// given sessions are left (within a second): the sessions of a round that
// has ended are gone, and what they took is their parent's.
double serverCpuSeconds(std::size_t sessionsLeft = SIZE_MAX) {
  for (int k = 0; k < 100 && serverChildren().size() > sessionsLeft; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  double seconds = cpuSecondsOf(stores().server.postmasterPid(), true);
  for (const pid_t child : serverChildren()) seconds += cpuSecondsOf(child, false);
  return seconds;
}

double secondsOf(const rusage& usage) {
  const auto seconds = [](const timeval& time) { return double(time.tv_sec) + time.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU time, user and system, that this thread has taken.
double threadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return secondsOf(usage);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What one round of one contender gave.
struct Round {
  double seconds;        // negative when a change failed
  long roundTrips = -1;  // the relay's count, when the round went through it
  double serverSeconds = 0;  // the server's CPU time while the changes ran
  double clientSeconds = 0;  // the consoles' own CPU time
};

struct Contender {
  std::string name;
  std::function<Round()> runRound;
};

// Times a round of each contender in turn, the order reversed every other
// round; the ratios are of each contender to the first. One console gives
// the time per change; many give the changes per second, where more is
// better.
void sideBySide(benchmark::State& state, const std::vector<Contender>& contenders,
                double changesPerRound, bool perSecond) {
  const std::size_t count = contenders.size();
  std::vector<std::vector<double>> seconds(count);
  std::vector<std::vector<double>> roundTrips(count);
  std::vector<std::vector<double>> ratios(count);
  std::vector<double> serverSeconds(count, 0);
  std::vector<double> clientSeconds(count, 0);
  for (auto _ : state) {
    std::vector<Round> rounds(count);
    const bool reversed = seconds.front().size() % 2 == 1;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t which = reversed ? count - 1 - k : k;
      rounds[which] = contenders[which].runRound();
      serverSeconds[which] += rounds[which].serverSeconds;
      clientSeconds[which] += rounds[which].clientSeconds;
    }
    double total = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (rounds[k].seconds <= 0) {
        state.SkipWithError(("a change failed: " + contenders[k].name).c_str());
        return;
      }
      total += rounds[k].seconds;
    }
    state.SetIterationTime(total);
    for (std::size_t k = 0; k < count; ++k) {
      seconds[k].push_back(rounds[k].seconds);
      if (rounds[k].roundTrips >= 0) roundTrips[k].push_back(double(rounds[k].roundTrips));
      const double ratio = rounds[k].seconds / rounds.front().seconds;
      ratios[k].push_back(perSecond ? 1 / ratio : ratio);
    }
  }
  const std::string& first = contenders.front().name;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& name = contenders[k].name;
    if (perSecond) {
      state.counters[name + "_per_s"] = changesPerRound / median(seconds[k]);
    } else {
      state.counters[name + "_ms"] = median(seconds[k]) * 1e3 / changesPerRound;
    }
    state.counters[name + "_server_us"] =
        serverSeconds[k] * 1e6 / (changesPerRound * double(seconds[k].size()));
    state.counters[name + "_client_us"] =
        clientSeconds[k] * 1e6 / (changesPerRound * double(seconds[k].size()));
    if (!roundTrips[k].empty()) {
      state.counters[name + "_round_trips"] = median(roundTrips[k]) / changesPerRound;
    }
    if (k == 0) continue;
    const std::string ratio = name + "_over_" + first;
    state.counters[ratio + (perSecond ? "_per_s" : "_time")] = median(ratios[k]);
    std::sort(ratios[k].begin(), ratios[k].end());
    state.counters[ratio + "_lowest"] = ratios[k].front();
    state.counters[ratio + "_highest"] = ratios[k].back();
  }
}

// One console: a round of reservations and cancellations in this process,
// counted by the relay when it goes through one.
template <typename Store>
Round timeOneConsole(Store& store, int pairs, test_support::SocketRelay* relay = nullptr) {
  if (relay) relay->resetCounts();
  const double serverBefore = serverCpuSeconds();
  const double clientBefore = threadCpuSeconds();
  const auto began = std::chrono::steady_clock::now();
  for (int k = 0; k < pairs; ++k) {
    if (!reserveAndCancel(store, 2)) return {-1};
  }
  const double took = Seconds(std::chrono::steady_clock::now() - began).count();
  const double clientSeconds = threadCpuSeconds() - clientBefore;
  return {took, relay ? relay->roundTrips() : -1, serverCpuSeconds() - serverBefore,
          clientSeconds};
}

void BM_OneConsole(benchmark::State& state) {
  constexpr int kPairs = 100;
  resetBoth();
  reservations::FileStore file = fileStore();
  DatabaseStore database = consoleDatabase();
  sideBySide(state,
             {{"file", [&] { return timeOneConsole(file, kPairs); }},
              {"database", [&] { return timeOneConsole(database, kPairs); }}},
             2.0 * kPairs, false);
}

// Many consoles: every console a process of its own, as the operators'
// consoles are. They open their store and say so, then wait for the start
// together; the time runs from the start until the last has ended. A relay
// counts from the start on: the consoles end without a word to the server
// (_exit), so the count is of their changes alone.
template <typename MakeStore>
Round timeConsolesAtOnce(int consoles, int pairs, int (*slotOf)(int console), MakeStore makeStore,
                         test_support::SocketRelay* relay = nullptr) {
  int start[2];
  int ready[2];
  if (::pipe(start) != 0) return {-1};
  if (::pipe(ready) != 0) {
    ::close(start[0]);
    ::close(start[1]);
    return {-1};
  }
  const std::size_t sessionsBefore = serverChildren().size();
  std::vector<pid_t> children;
  for (int c = 0; c < consoles; ++c) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      ::close(ready[0]);
      auto store = makeStore();
      // Ready, with the CPU time that making its store took, which the
      // round does not count; the pipe closed at once, so that the start
      // waits for no console that died.
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      const double madeIn = secondsOf(usage);
      if (::write(ready[1], &madeIn, sizeof madeIn) != ssize_t(sizeof madeIn)) ::_exit(2);
      ::close(ready[1]);
      char go;
      if (::read(start[0], &go, 1) < 0) ::_exit(2);
      bool ok = true;
      for (int k = 0; k < pairs; ++k) ok = reserveAndCancel(store, slotOf(c)) && ok;
      std::fflush(nullptr);
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(ready[1]);
  int readyCount = 0;
  double clientSeconds = 0;  // from the start on
  for (double madeIn; readyCount < consoles &&
                      ::read(ready[0], &madeIn, sizeof madeIn) == ssize_t(sizeof madeIn);) {
    clientSeconds -= madeIn;
    ++readyCount;
  }
  ::close(ready[0]);
  if (relay) relay->resetCounts();
  const double serverBefore = serverCpuSeconds();
  const auto began = std::chrono::steady_clock::now();
  ::close(start[1]);  // every console reads the end of the pipe at once
  bool allOk = readyCount == consoles;
  for (const pid_t child : children) {
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    clientSeconds += secondsOf(usage);
    allOk = allOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double took = Seconds(std::chrono::steady_clock::now() - began).count();
  if (!allOk) return {-1};
  return {took, relay ? relay->roundTrips() : -1,
          serverCpuSeconds(sessionsBefore) - serverBefore, clientSeconds};
}

// Console c on its own route, slot c mod 12: many consoles share a row
// only when there are more of them than routes.
int ownRoute(int console) { return console % routes::kRouteCount; }
// Every console on train route 3, as when one route is the one in demand.
int sameRoute(int) { return 2; }

void BM_ConsolesAtOnce(benchmark::State& state) {
  const int consoles = int(state.range(0));
  constexpr int kPairs = 20;
  resetBoth();
  sideBySide(state,
             {{"file", [&] { return timeConsolesAtOnce(consoles, kPairs, ownRoute, fileStore); }},
              {"database",
               [&] {
                 return timeConsolesAtOnce(consoles, kPairs, ownRoute,
                                           [] { return consoleDatabase(); });
               }}},
             2.0 * consoles * kPairs, true);
}

// A console of the bench's own, `Baseline`, named `baseline`, and the
// store, directly on the server's socket: one console, then many at once.
template <typename Baseline>
void storeOverBaselineOneConsole(benchmark::State& state, const char* baseline) {
  constexpr int kPairs = 100;
  resetBoth();
  const std::string conninfo = stores().server.socketConninfo();
  Baseline console(conninfo);
  DatabaseStore store = consoleDatabase(conninfo);
  sideBySide(state,
             {{baseline, [&] { return timeOneConsole(console, kPairs); }},
              {"store", [&] { return timeOneConsole(store, kPairs); }}},
             2.0 * kPairs, false);
}

template <typename Baseline>
void storeOverBaselineConsolesAtOnce(benchmark::State& state, const char* baseline) {
  const int consoles = int(state.range(0));
  constexpr int kPairs = 20;
  resetBoth();
  const std::string conninfo = stores().server.socketConninfo();
  sideBySide(state,
             {{baseline,
               [&] {
                 return timeConsolesAtOnce(consoles, kPairs, ownRoute,
                                           [&] { return Baseline(conninfo); });
               }},
              {"store",
               [&] {
                 return timeConsolesAtOnce(consoles, kPairs, ownRoute,
                                           [&] { return consoleDatabase(conninfo); });
               }}},
             2.0 * consoles * kPairs, true);
}

// The floor and the store: what the store costs beyond one prepared
// statement in autocommit.
void BM_FloorOneConsole(benchmark::State& state) {
  storeOverBaselineOneConsole<bench::FloorConsole>(state, "floor");
}
void BM_FloorConsolesAtOnce(benchmark::State& state) {
  storeOverBaselineConsolesAtOnce<bench::FloorConsole>(state, "floor");
}

// The store against itself before the change keys: what writing each
// change's key (and removing the one before) costs.
void BM_KeyedOneConsole(benchmark::State& state) {
  storeOverBaselineOneConsole<bench::UnkeyedStoreConsole>(state, "unkeyed");
}
void BM_KeyedConsolesAtOnce(benchmark::State& state) {
  storeOverBaselineConsolesAtOnce<bench::UnkeyedStoreConsole>(state, "unkeyed");
}

// Across the relay, with kNetworkDelay each way: the floor, the store and
// the store's previous design in two round trips, side by side. A change
// costs about as many network round trips as it takes; with many consoles
// on one route, a design that holds the row's lock across the network
// takes them one at a time.
void BM_RelayedOneConsole(benchmark::State& state) {
  constexpr int kPairs = 5;
  resetBoth();
  test_support::SocketRelay relay(stores().server, {kNetworkDelay});
  bench::FloorConsole floor(relay.conninfo());
  DatabaseStore store = consoleDatabase(relay.conninfo());
  bench::PreviousDesignConsole previous(relay.conninfo());
  sideBySide(state,
             {{"floor", [&] { return timeOneConsole(floor, kPairs, &relay); }},
              {"store", [&] { return timeOneConsole(store, kPairs, &relay); }},
              {"previous", [&] { return timeOneConsole(previous, kPairs, &relay); }}},
             2.0 * kPairs, false);
}

void BM_RelayedConsolesOnOneRoute(benchmark::State& state) {
  const int consoles = int(state.range(0));
  constexpr int kPairs = 3;
  resetBoth();
  test_support::SocketRelay relay(stores().server, {kNetworkDelay});
  const std::string conninfo = relay.conninfo();
  const auto timed = [&](auto makeStore) {
    return timeConsolesAtOnce(consoles, kPairs, sameRoute, makeStore, &relay);
  };
  sideBySide(
      state,
      {{"floor", [&] { return timed([&] { return bench::FloorConsole(conninfo); }); }},
       {"store", [&] { return timed([&] { return consoleDatabase(conninfo); }); }},
       {"previous", [&] { return timed([&] { return bench::PreviousDesignConsole(conninfo); }); }}},
      2.0 * consoles * kPairs, true);
}

}  // namespace

BENCHMARK(BM_OneConsole)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsolesAtOnce)
    ->Arg(64)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorOneConsole)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorConsolesAtOnce)
    ->Arg(64)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedOneConsole)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedConsolesAtOnce)
    ->Arg(64)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayedOneConsole)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayedConsolesOnOneRoute)
    ->Arg(8)
    ->Iterations(7)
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
