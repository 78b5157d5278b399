// Benchmarks of Quintarr: the per-record work of the pass in-process, and whole runs of
// the built program over user files of various sizes, console output to /dev/null.
//
//   build/bench/quintarr_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "purge/rules/last_call.h"
#include "purge/rules/user_decision.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

const TimeZone kZone{5 * 3600, true};

void lastCallTimeOfTypicalTexts(benchmark::State& state) {
  const char* texts[] = {"12/01/126", "01/15/95", "never", "", "7-4-98", "02/30/97"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lastCallTime(texts[i++ % 6], kZone));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(lastCallTimeOfTypicalTexts);

void decideUserInTheWindow(benchmark::State& state) {
  const USERSDATA user = makeUser("Some Caller", "12/01/125", 10, false, false);
  PassSettings settings;
  settings.cutoff = 1766379600;
  settings.zone = kZone;
  for (auto _ : state) benchmark::DoNotOptimize(decideUser(user, settings));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decideUserInTheWindow);

// A fixed today for the whole runs, 2026-12-22 15:30:00 EST, so that the last calls below
// mean the same whenever the benchmark runs.
constexpr int64_t kToday = 1797971400;

// Runs the program once in dir with the given arguments, its output to /dev/null.
void runQuintarrIn(const std::string& dir, const char* days) {
  ProgramProcess run(quintarrCommand({days}, dir, kToday), {.out = kNullDevice});
  run.wait();
}

std::vector<USERSDATA> users(int64_t count, const char* lastCall) {
  std::vector<USERSDATA> all;
  for (int64_t i = 0; i < count; ++i)
    all.push_back(makeUser("Caller " + std::to_string(i), lastCall, static_cast<int16_t>(i % 60), i % 17 == 0, false));
  return all;
}

// A whole run that reads every record and changes none: the common nightly case.
void wholeRunChangingNothing(benchmark::State& state) {
  TempDir dir(false);
  writeBbs(dir.path(), users(state.range(0), "12/01/126"));
  for (auto _ : state) runQuintarrIn(dir.path(), "365");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(wholeRunChangingNothing)->Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole run that deletes every user in the window: a record read, a locked re-read and
// a write for each, and a report line.
void wholeRunDeletingTheWindow(benchmark::State& state) {
  TempDir dir(false);
  const std::vector<USERSDATA> old = users(state.range(0), "01/01/90");
  for (auto _ : state) {
    state.PauseTiming();
    writeBbs(dir.path(), old);
    state.ResumeTiming();
    runQuintarrIn(dir.path(), "365");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(wholeRunDeletingTheWindow)->Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
