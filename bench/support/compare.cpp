/*
 * Times competing ways of doing the same work and prints their medians, some with a verdict. A
 * caller wraps each way as a Run, through batched for calls in this process or program for an
 * outside command, and interleave_runs calls them in turn and collects the figures. spread_of
 * reduces each side's figures to a Spread, from which less and rate_of derive net times and rates
 * for the print functions. Failure travels as a negative figure, and one such figure ends the
 * whole interleaving.
 */
#include "compare.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quorvane::bench {

Spread spread_of(std::vector<double> values) {
    Spread s;
    // No values gives an all-zero Spread with runs 0; the indexing below needs at least one.
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Five sorted values take index 2; four, say 1, 2, 4, 9, average indexes 1 and 2 to give 3.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    s.runs = n;
    return s;
}

// Min and max trade places: times of 1, 2 and 4 s for an amount of 100 give min 25, median 50, max
// 100. A zero time yields 0 instead of a division by zero.
Spread rate_of(const Spread& seconds, double amount) {
    Spread s = seconds;
    s.median = seconds.median > 0 ? amount / seconds.median : 0;
    s.min = seconds.max > 0 ? amount / seconds.max : 0;
    s.max = seconds.min > 0 ? amount / seconds.min : 0;
    return s;
}

std::size_t runs() {
    const char* v = std::getenv("QUORVANE_BENCH_RUNS");
    // atol gives 0 for text that is not a number, so unset, unreadable and negative settings all
    // end at five.
    const long n = v ? std::atol(v) : 0;
    return static_cast<std::size_t>(std::max(n, 5L));
}

void print_load() {
    double load[1] = {-1};
    if (getloadavg(load, 1) != 1) load[0] = -1;
    std::printf("load average (1 min): %.2f on %u cores\n", load[0], std::thread::hardware_concurrency());
    std::fflush(stdout);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double thread_cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double children_cpu_now() {
    rusage u{};
    // Only children already waited for are counted, so run_quiet must reap its child before the
    // second reading.
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Calibration calls op right here, before the Run is returned, so op must bear being repeated.
Run batched(std::function<void()> op, double (*clock)(), double target_seconds) {
    // Calibrate: double the count until a batch takes a fifth of the target.
    std::size_t count = 1;
    for (;;) {
        const double t0 = clock();
        for (std::size_t i = 0; i < count; ++i) op();
        const double dt = clock() - t0;
        // The cap of 2^30 calls ends the doubling even when the clock hardly advances.
        if (dt >= target_seconds / 5 || count >= (std::size_t{1} << 30)) {
            const double each = dt / static_cast<double>(count);
            // With a target of 0.05 s, 1024 calls taking 0.01024 s are 10 us each, so the batch
            // becomes about 5000. The floor of 1e-12 avoids dividing by zero, and the outer max
            // keeps one call for an op slower than the target.
            count = std::max<std::size_t>(1, static_cast<std::size_t>(target_seconds / std::max(each, 1e-12)));
            break;
        }
        count *= 2;
    }
    return [op = std::move(op), count, clock] {
        const double t0 = clock();
        for (std::size_t i = 0; i < count; ++i) op();
        return (clock() - t0) / static_cast<double>(count);
    };
}

std::optional<std::vector<std::vector<double>>> interleave_runs(const std::vector<std::pair<std::string, Run>>& sides,
                                                                std::size_t rounds) {
    std::vector<std::vector<double>> values(sides.size());
    for (std::size_t r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const double v = sides[i].second();
            // Written as a negation so that NaN fails too; v < 0 would let it through.
            if (!(v >= 0)) {
                std::fprintf(stderr, "%s: run failed\n", sides[i].first.c_str());
                return std::nullopt;
            }
            values[i].push_back(v);
        }
    }
    return values;
}

std::optional<std::vector<Spread>> interleave(const std::vector<std::pair<std::string, Run>>& sides,
                                              std::size_t rounds) {
    auto values = interleave_runs(sides, rounds);
    if (!values) return std::nullopt;
    std::vector<Spread> out;
    for (auto& v : *values) out.push_back(spread_of(std::move(v)));
    return out;
}

Spread less(const std::vector<double>& side, const std::vector<double>& extra) {
    std::vector<double> net;
    // Subtracts within each round before taking the median: 5, 9, 7 less 1, 6, 2 is 4, 3, 5,
    // median 4, where the two medians would differ by 5. Figures past the shorter list are
    // ignored.
    for (std::size_t i = 0; i < side.size() && i < extra.size(); ++i) net.push_back(std::max(side[i] - extra[i], 0.0));
    return spread_of(std::move(net));
}

Run program(std::vector<std::string> args, ProgramClock clock) {
    return [args = std::move(args), clock] {
        const auto read = clock == ProgramClock::Wall ? &now : &children_cpu_now;
        const double t0 = read();
        const int rc = run_quiet(args);
        const double dt = read() - t0;
        return rc == 0 ? dt : -1.0;
    };
}

namespace {

std::string format_value(double v, const Unit& unit) {
    char buf[64];
    if (unit.name == "s") {
        const double a = std::fabs(v);
        // Zero is caught here, or it would fall through to nanoseconds.
        if (a >= 1 || a == 0) std::snprintf(buf, sizeof buf, "%.3f s", v);
        else if (a >= 1e-3) std::snprintf(buf, sizeof buf, "%.2f ms", v * 1e3);
        else if (a >= 1e-6) std::snprintf(buf, sizeof buf, "%.2f us", v * 1e6);
        else std::snprintf(buf, sizeof buf, "%.1f ns", v * 1e9);
    } else {
        const double x = v * unit.scale;
        // From 1000 up, %.4g could switch to an exponent, as 12345 would, so whole numbers are
        // printed instead.
        std::snprintf(buf, sizeof buf, std::fabs(x) >= 1000 ? "%.0f %s" : "%.4g %s", x, unit.name.c_str());
    }
    return buf;
}

void print_side(const Side& s) {
    std::printf("  %-44s median %-13s (min %s, max %s; %zu runs)\n", s.name.c_str(),
                format_value(s.spread.median, s.unit).c_str(), format_value(s.spread.min, s.unit).c_str(),
                format_value(s.spread.max, s.unit).c_str(), s.spread.runs);
}

std::string ratio_text(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, r >= 1000 ? "%.0fx" : "%.3gx", r);
    return buf;
}

const char* way_text(const Goal& g) { return g.way == Goal::Way::AtLeast ? ">=" : "<="; }

}  // namespace

bool print_comparison(std::string_view what, const Side& num, const Side& den, std::optional<Goal> goal) {
    std::printf("%.*s\n", static_cast<int>(what.size()), what.data());
    print_side(num);
    print_side(den);
    const double ratio = den.spread.median > 0 ? num.spread.median / den.spread.median : 0.0;
    if (!goal) {
        std::printf("  ratio of medians %s / %s: %s (for scale; the goal follows)\n", num.name.c_str(),
                    den.name.c_str(), ratio_text(ratio).c_str());
        std::fflush(stdout);
        return true;
    }
    // The median is tested again because the stand-by ratio of 0 would satisfy an AtMost goal.
    const bool met = den.spread.median > 0 && goal->met(ratio);
    std::printf("  ratio of medians %s / %s: %s; goal %s %gx: %s\n", num.name.c_str(), den.name.c_str(),
                ratio_text(ratio).c_str(), way_text(*goal), goal->value, met ? "met" : "NOT met");
    std::fflush(stdout);
    return met;
}

bool print_figure(std::string_view what, const Side& side, Goal goal) {
    std::printf("%.*s\n", static_cast<int>(what.size()), what.data());
    print_side(side);
    const double v = side.spread.median * side.unit.scale;
    const bool met = goal.met(v);
    // format_value multiplies by the scale, so the goal, already in printed units, is divided by
    // it first.
    std::printf("  goal %s %s: %s\n", way_text(goal), format_value(goal.value / side.unit.scale, side.unit).c_str(),
                met ? "met" : "NOT met");
    std::fflush(stdout);
    return met;
}

void print_spread(const Side& side) {
    print_side(side);
    std::fflush(stdout);
}

int run_quiet(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The pointers borrow from args, which stays alive until execvp replaces the process
        // image; execvp needs the closing null.
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A program that could not be started shows as 127, one killed by a signal as -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace quorvane::bench
