// Memory after many commands that leave the session as it was: the resident
// set and the heap in use after 1,000 and after 100,000 commands, once straight
// through the engine and once as requests on the control connection, answered
// by the application's frame logic as in the running program (without a
// window). Every command is undone by a later one (a volume set and set back, a
// track renamed and named back, a clip rated and rated back), so nothing the
// session holds should grow. Goal: the later resident set within 10% of the
// earlier one. Each part runs in a child process of its own, so one part's
// memory is not counted in the other's.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/control_server.h"
#include "bench/app/loopback.h"
#include "bench/support/compare.h"
#include "engine/demo.h"
#include "engine/engine.h"
#include "gui/control/control.h"
#include "gui/shell/app.h"
#include "model/session.h"

namespace {

namespace qb = quorvane::bench;
namespace gui = quorvane::gui;
namespace model = quorvane::model;
namespace control_server = quorvane::app::control_server;
using quorvane::engine::Engine;
using Json = nlohmann::json;

constexpr std::size_t kEarly = 1000;
constexpr std::size_t kLate = 100000;
// Control connections sending at once: each has one request in flight, and the
// frame logic answers up to 65 a frame.
constexpr std::size_t kClients = 8;

// The resident set of this process in kilobytes, from /proc.
std::size_t rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

std::size_t heap_kb() { return mallinfo2().uordblks / 1024; }

// The commands of one cycle, each undone by a later one of the same cycle.
std::vector<std::pair<std::string, Json>> cycle(const model::Session& session) {
    const model::Track* track = nullptr;
    const model::Clip* clip = nullptr;
    for (const auto& t : session.tracks) {
        const model::Playlist* p = t->active();
        if (p != nullptr && !p->clips.empty()) {
            track = &*t;
            clip = &p->clips.front();
            break;
        }
    }
    if (track == nullptr || clip == nullptr) return {};
    const auto t = track->id.value;
    const auto c = clip->id.value;
    return {
        {"mix.volume", Json{{"tracks", {t}}, {"db", -3.0}}},
        {"track.rename", Json{{"track", t}, {"name", "Renamed for a while"}}},
        {"clip.rating", Json{{"clips", {c}}, {"rating", clip->rating == 4 ? 3 : 4}}},
        {"mix.volume", Json{{"tracks", {t}}, {"db", track->mixer.volume_db}}},
        {"track.rename", Json{{"track", t}, {"name", track->name}}},
        {"clip.rating", Json{{"clips", {c}}, {"rating", clip->rating}}},
    };
}

struct Figures {
    std::size_t rss = 0;
    std::size_t heap = 0;
};

void print_part(std::string_view what, std::size_t early, Figures a, std::size_t late, Figures b) {
    fmt::print("{}\n", what);
    fmt::print("  after {:>7} commands: resident {:>8} kB, heap in use {:>8} kB\n", early, a.rss, a.heap);
    fmt::print("  after {:>7} commands: resident {:>8} kB, heap in use {:>8} kB\n", late, b.rss, b.heap);
    const double ratio = a.rss == 0 ? 0.0 : static_cast<double>(b.rss) / static_cast<double>(a.rss);
    fmt::print("  resident later / earlier {:.3f}  goal <= 1.100  {}\n", ratio, ratio <= 1.10 ? "met" : "NOT met");
    std::fflush(stdout);
}

// Straight through the engine.
int engine_part() {
    Engine engine(quorvane::engine::demo::demo_session());
    const auto commands = cycle(engine.session());
    if (commands.empty()) {
        std::fprintf(stderr, "the demo session has no clip\n");
        return 1;
    }
    Figures early;
    for (std::size_t i = 1; i <= kLate; ++i) {
        const auto& [id, params] = commands[(i - 1) % commands.size()];
        if (auto r = engine.execute(id, params); !r) {
            std::fprintf(stderr, "%s: %s\n", id.c_str(), r.error().message().c_str());
            return 1;
        }
        if (i == kEarly) early = {rss_kb(), heap_kb()};
    }
    print_part("engine: Engine::execute", kEarly, early, kLate, {rss_kb(), heap_kb()});
    return 0;
}

// The cycle of a user building a session: a new track, a marker, a volume
// change, and undo of the volume change. The session keeps one more track
// and one more marker each cycle; the undo history stays at 200 steps.
std::vector<std::pair<std::string, Json>> growing_cycle() {
    return {
        {"track.new", Json{{"kind", "audio"}}},
        {"markers.add", Json{{"name", "Verse"}}},
        {"mix.volume", Json{{"db", -3.0}}},
        {"edit.undo", Json::object()},
    };
}

constexpr std::size_t kGrowingEarly = 1000;
constexpr std::size_t kGrowingLate = 16000;
// The undo history keeps 200 steps however large the session grows: what it
// holds beside the session may grow with the session's tables of chunk
// pointers, not with its contents. Goal: at most twice as much after 16,000
// commands (16 times the tracks and markers) as after 1,000.
constexpr double kHistoryGrowthGoal = 2.0;
// The program keeps one more track and one more marker each cycle of four
// requests: what the session itself takes for them (about 0.9 kB a request
// through the engine) and the windows' state for a track. Goal: at most
// 2 kB a request from the 1,000th to the 16,000th.
constexpr double kProgramGrowthGoalKb = 2.0;

// What the undo history holds beside the session: the heap in use, less what
// is left once the history is dropped (the same session installed afresh).
std::size_t history_kb(Engine& engine) {
    malloc_trim(0);
    const std::size_t with = heap_kb();
    // Installing the current session afresh drops the undo steps; the
    // session itself stays shared with the snapshot kept here.
    const quorvane::engine::Snapshot keep = engine.snapshot();
    engine.replace_session(*keep);
    malloc_trim(0);
    const std::size_t without = heap_kb();
    return with > without ? with - without : 0;
}

int growing_engine_part() {
    const auto commands = growing_cycle();
    const auto run_until = [&](Engine& engine, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [id, params] = commands[i % commands.size()];
            if (auto r = engine.execute(id, params); !r) {
                std::fprintf(stderr, "%s: %s\n", id.c_str(), r.error().message().c_str());
                return false;
            }
        }
        return true;
    };
    fmt::print("engine: cycles of a new track, a marker, a volume change and undo\n");
    std::vector<std::size_t> history;
    for (const std::size_t count : {kGrowingEarly, kGrowingLate}) {
        Engine engine(quorvane::model::Session::make_default());
        if (!run_until(engine, count)) return 1;
        const std::size_t rss = rss_kb();
        const std::size_t heap = heap_kb();
        const std::size_t undo = engine.undo_entries().size();
        const std::size_t markers = engine.session().markers.size();
        const std::size_t held = history_kb(engine);
        fmt::print("  after {:>6} commands: {} tracks, {} markers, {} undo steps; resident {} kB, heap in use {} kB, "
                   "of it the undo history {} kB\n",
                   count, engine.session().tracks.size(), markers, undo, rss, heap, held);
        history.push_back(held);
    }
    const double ratio = history[0] == 0 ? 0.0 : static_cast<double>(history[1]) / static_cast<double>(history[0]);
    fmt::print("  undo history later / earlier {:.3f}  goal <= {:.3f}  {}\n", ratio, kHistoryGrowthGoal,
               ratio <= kHistoryGrowthGoal ? "met" : "NOT met");
    std::fflush(stdout);
    return 0;
}

// The resident set of process `pid` in kilobytes, from /proc.
std::size_t rss_kb_of(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// One request on a connection and its reply; nothing on failure.
std::optional<Json> request(int fd, std::string& pending, const Json& body) {
    const std::string line = body.dump() + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return std::nullopt;
    char buf[65536];
    while (pending.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = pending.find('\n');
    Json reply = Json::parse(pending.substr(0, end), nullptr, false);
    pending.erase(0, end + 1);
    return reply;
}

// The program itself (build/src/app/quorvane) on the display in DISPLAY,
// without audio and without settings, driven over its control connection:
// the growing cycle, as a client script would send it.
int program_part() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        fmt::print("program: skipped (no DISPLAY; run it on an X server such as Xvfb)\n");
        return 0;
    }
    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("QUORVANE_NO_PREFS", "", 1);
        // Its autosaves go to a folder of its own, not the user's.
        char folder[] = "/tmp/quorvane-bench-XXXXXX";
        if (::mkdtemp(folder) != nullptr) ::setenv("QUORVANE_CONFIG_DIR", folder, 1);
        ::unsetenv("QUORVANE_CONTROL_PORT");
        // QUORVANE_BENCH_PROGRAM measures another build of the program (an older one, for a comparison).
        const char* other = std::getenv("QUORVANE_BENCH_PROGRAM");
        const char* program = other != nullptr && *other != '\0' ? other : QUORVANE_PROGRAM;
        ::execl(program, program, "--no-audio", "--control", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* printed = ::fdopen(out[0], "r");
    std::optional<std::uint16_t> port;
    char text[256];
    while (!port && std::fgets(text, sizeof text, printed) != nullptr)
        if (std::string_view(text).starts_with("QUORVANE_CONTROL_PORT="))
            port = static_cast<std::uint16_t>(std::stoul(text + 22));
    const auto stop = [&](int code) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::fclose(printed);
        return code;
    };
    if (!port) {
        std::fprintf(stderr, "the program printed no control port\n");
        return stop(1);
    }
    const int fd = qb::connect_to(*port);
    if (fd < 0) return stop(1);
    std::string pending;
    const auto commands = growing_cycle();
    std::size_t early = 0;
    for (std::size_t i = 1; i <= kGrowingLate; ++i) {
        const auto& [id, params] = commands[(i - 1) % commands.size()];
        const auto reply =
            request(fd, pending, Json{{"id", i}, {"method", "command"}, {"params", {{"command", id}, {"params", params}}}});
        if (!reply || !reply->is_object() || reply->value("ok", false) != true) {
            std::fprintf(stderr, "%s: %s\n", id.c_str(), reply ? reply->dump().c_str() : "no reply");
            ::close(fd);
            return stop(1);
        }
        if (i == kGrowingEarly) early = rss_kb_of(pid);
    }
    const std::size_t late = rss_kb_of(pid);
    request(fd, pending, Json{{"id", 0}, {"method", "app.quit"}});
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(printed);
    const double per_request = (static_cast<double>(late) - static_cast<double>(early)) /
                               static_cast<double>(kGrowingLate - kGrowingEarly);
    fmt::print("program: the growing cycle as requests on the control connection (no audio, DISPLAY {})\n", display);
    fmt::print("  after {:>6} requests: resident {:>8} kB\n", kGrowingEarly, early);
    fmt::print("  after {:>6} requests: resident {:>8} kB\n", kGrowingLate, late);
    fmt::print("  growth {:.2f} kB a request  goal <= {:.2f}  {}\n", per_request, kProgramGrowthGoalKb,
               per_request <= kProgramGrowthGoalKb ? "met" : "NOT met");
    std::fflush(stdout);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// The toolkit side of a frame, with nothing to draw into.
class HeadlessFrame : public gui::FrameContext {
public:
    double time = 0.0;
    std::optional<double> input_time() const override { return time; }
    int pass_index() const override { return 0; }
    bool pointer_held() const override { return false; }
    bool wants_keyboard() const override { return false; }
    std::optional<bool> system_light() const override { return std::nullopt; }
    double predicted_frame_time() const override { return 0.0; }
    quorvane::imx::Rect content_rect() const override { return {{0.0f, 0.0f}, {1600.0f, 1000.0f}}; }
    void request_repaint() override {}
    void request_repaint_after(double) override {}
    void set_fonts(quorvane::imx::FontDefinitions) override {}
    void apply_theme(bool) override {}
};

// One connection sending `count` requests, one at a time; false on any
// failure or refused command.
bool client(std::uint16_t port, const std::vector<std::string>& lines, std::size_t first, std::size_t count) {
    const int fd = qb::connect_to(port);
    if (fd < 0) return false;
    std::string pending;
    char buf[4096];
    bool good = true;
    for (std::size_t i = 0; i < count && good; ++i) {
        const std::string& line = lines[(first + i) % lines.size()];
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) good = false;
        while (good && pending.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) good = false;
            else pending.append(buf, static_cast<std::size_t>(n));
        }
        if (!good) break;
        const auto end = pending.find('\n');
        const Json reply = Json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (!reply.is_object() || reply.value("ok", false) != true) {
            std::fprintf(stderr, "refused: %s\n", reply.dump().c_str());
            good = false;
        }
    }
    ::close(fd);
    return good;
}

// Requests on the control connection, answered by the frame logic.
int control_part() {
    auto engine = std::make_unique<Engine>(quorvane::engine::demo::demo_session());
    const auto commands = cycle(engine->session());
    if (commands.empty()) return 1;
    gui::QuorvaneApp app(std::move(engine), nullptr, gui::Services{});
    app.font_set = [] { return quorvane::imx::FontDefinitions{}; };
    app.control_drain = [](gui::QuorvaneApp& a, gui::FrameContext& ctx) {
        gui::control::drain(a, ctx, gui::control::Menus{});
    };
    auto started = control_server::start(0, [] {});
    if (!started.port) return 1;
    app.control_rx.emplace(std::move(started.requests));

    std::vector<std::string> lines;
    for (const auto& [id, params] : commands)
        lines.push_back(
            Json{{"id", 1}, {"method", "command"}, {"params", {{"command", id}, {"params", params}}}}.dump() + "\n");

    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    HeadlessFrame frame;
    std::thread gui_thread([&] {
        while (!stop.load()) {
            frame.time += 0.001;
            app.logic(frame);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // Every client sends whole cycles, so whichever client is last leaves
    // each value as it was.
    const auto send = [&](std::size_t count) {
        const std::size_t per_client = count / kClients / lines.size() * lines.size();
        std::vector<std::thread> clients;
        for (std::size_t n = 0; n < kClients; ++n)
            clients.emplace_back([&] {
                if (!client(*started.port, lines, 0, per_client)) failed = true;
            });
        for (auto& t : clients) t.join();
        return per_client * kClients;
    };
    std::size_t sent = send(kEarly);
    const Figures early{rss_kb(), heap_kb()};
    const std::size_t early_count = sent;
    while (!failed) {
        const std::size_t more = send(std::min<std::size_t>(kLate - sent, 10000));
        if (more == 0) break;
        sent += more;
    }
    const Figures late{rss_kb(), heap_kb()};
    stop = true;
    gui_thread.join();
    if (failed) return 1;
    print_part(fmt::format("control connection: {} clients, requests answered by the frame logic", kClients),
               early_count, early, sent, late);
    return 0;
}

// Runs a part in a child process; its exit status.
int in_child(const std::function<int()>& part) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) ::_exit(part());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    qb::print_load();
    int failed = 0;
    // One part alone: "engine", "control", "growing" or "program"; "growing-here"
    // runs the growing part in this process, where a heap profiler sees it.
    const std::string_view only = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    if (only == "engine") return in_child(engine_part);
    if (only == "control") return in_child(control_part);
    if (only == "growing") return in_child(growing_engine_part);
    if (only == "growing-here") return growing_engine_part();
    if (only == "program") return program_part();
    failed |= in_child(engine_part);
    failed |= in_child(control_part);
    failed |= in_child(growing_engine_part);
    failed |= program_part();
    return failed;
}
