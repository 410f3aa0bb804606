// Measuring two ways of doing the same work side by side: runs interleaved
// (A, B, A, B, ...) so a change in machine load falls on both sides alike, the
// median of each side with its spread, and one verdict line per goal.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::bench {

// Median, smallest and largest of a set of runs.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t runs = 0;
};
Spread spread_of(std::vector<double> values);
// The spread of `amount / time` for a spread of times (a rate: the slowest run
// gives the smallest rate).
Spread rate_of(const Spread& seconds, double amount);

// Runs per side: QUORVANE_BENCH_RUNS when set, never fewer than five.
std::size_t runs();

// Prints the one-minute load average and the core count. Call first, so a reader
// can tell a quiet run from a busy one.
void print_load();

// Wall-clock seconds since an arbitrary start.
double now();
// CPU seconds the calling thread has used. Work done in this thread alone is
// timed with it: time spent waiting for a core on a busy machine is left out.
double thread_cpu_now();
// CPU seconds (user and system) of every child process waited for so far. A
// child run's CPU is the difference across it.
double children_cpu_now();

// One run of one side. It times itself (so preparing its input stays outside
// the figure) and gives the figure, or a negative value when it failed.
using Run = std::function<double()>;

// Seconds one call of `op` takes, over a batch long enough to time reliably: the
// batch size is fixed once, before measuring, so every run does the same work.
// `clock` is now or thread_cpu_now.
Run batched(std::function<void()> op, double (*clock)() = thread_cpu_now, double target_seconds = 0.05);

// Runs every side once per round for `rounds` rounds, in the same order each
// round. Empty when a run failed (the side's name goes to stderr).
std::optional<std::vector<Spread>> interleave(const std::vector<std::pair<std::string, Run>>& sides,
                                              std::size_t rounds = runs());
// The same, giving every side's figures in round order, so figures of one
// round can be combined (see less).
std::optional<std::vector<std::vector<double>>> interleave_runs(const std::vector<std::pair<std::string, Run>>& sides,
                                                                std::size_t rounds = runs());
// Round by round, a side's figure less another figure of the same round (never
// below zero): a program's own work without what it pays beside it, such as
// starting up or reading its input.
Spread less(const std::vector<double>& side, const std::vector<double>& extra);

// Which clock times an outside program: the wall clock, or the CPU time of the
// finished child (for comparing with work timed by thread_cpu_now).
enum class ProgramClock { Wall, ChildCpu };
// One run of a program (run_quiet) as a Run: its seconds by `clock`, negative
// when it did not exit with status 0.
Run program(std::vector<std::string> args, ProgramClock clock = ProgramClock::Wall);

// How figures print: seconds are scaled to s/ms/us/ns, other units are printed
// as they stand.
struct Unit {
    std::string name = "s";
    double scale = 1;  // printed value = value * scale
};
inline const Unit kSeconds{};

struct Side {
    std::string name;
    Spread spread;
    Unit unit = kSeconds;
};

// What the ratio (or figure) must reach.
struct Goal {
    enum class Way { AtLeast, AtMost } way = Way::AtLeast;
    double value = 1;
    static Goal at_least(double v) { return {Way::AtLeast, v}; }
    static Goal at_most(double v) { return {Way::AtMost, v}; }
    bool met(double x) const { return way == Way::AtLeast ? x >= value : x <= value; }
};

// Prints both sides (median, min-max, runs), the ratio of the medians
// num / den, the goal and "met" or "NOT met". Returns whether it was met.
// Without a goal the ratio is shown for scale; the goal is then on a figure
// printed next (print_figure).
bool print_comparison(std::string_view what, const Side& num, const Side& den, std::optional<Goal> goal);

// One figure against a goal on that figure (in the side's printed unit).
bool print_figure(std::string_view what, const Side& side, Goal goal);

// One figure with no goal of its own, for scale.
void print_spread(const Side& side);

// Runs a program with an argument vector, its output sent to /dev/null; its
// exit status, or -1 when it did not exit normally.
int run_quiet(const std::vector<std::string>& args);

}  // namespace quorvane::bench
