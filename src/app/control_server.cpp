#include "app/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/control_line.h"
#include "app/socket_owner.h"
#include "base/fd.h"
#include "json/writer.h"
#include "log/log.h"

namespace quorvane::app {

// ---- Server ----------------------------------------------------------------

namespace control_server {
namespace {

constexpr std::string_view kTarget = "quorvane::control_server";
// A connection whose buffer grew past this returns freed memory to the
// system when it ends.
constexpr std::size_t kReturnedAfterBytes = std::size_t{1} << 20;

std::string system_text(int err) { return std::system_category().message(err); }

Throttle::Clock::time_point now(const Options& options) {
    return options.now ? options.now() : Throttle::Clock::now();
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = base::retry_eintr([&] { return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            log::warn(kTarget, "control connection closed: the peer did not take its reply in time");
            return false;
        }
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    if (timeout <= std::chrono::milliseconds::zero()) return;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

enum class LineResult { Continue, Close };

LineResult handle_line(int fd, std::string_view line, const RequestSender& requests,
                       const std::function<void()>& request_repaint, const Options& options) {
    LineAction action = read_line(line);
    json::Value reply;
    switch (action.kind) {
        case LineAction::Kind::Skip:
            return LineResult::Continue;
        case LineAction::Kind::Close:
            if (action.warn)
                log::warn(kTarget, "control connection closed: {}", action.why);
            else
                log::debug(kTarget, "control connection closed: {}", action.why);
            return LineResult::Close;
        case LineAction::Kind::Reply:
            reply = std::move(action.reply);
            break;
        case LineAction::Kind::Forward: {
            auto [req, answer] = ControlRequest::make(std::move(action.method), std::move(action.params));
            if (!requests.send(std::move(req))) return LineResult::Close;
            if (request_repaint) request_repaint();
            if (auto got = answer.wait_for(options.reply_wait)) {
                reply = std::move(*got);
            } else {
                reply = json::Value::object();
                reply["ok"] = false;
                reply["error"] = "timeout";
            }
            if (reply.is_object()) reply["id"] = std::move(action.id);
            break;
        }
    }
    std::string text = json::to_text(reply, json::Style::Compact);
    text += '\n';
    return write_all(fd, text) ? LineResult::Continue : LineResult::Close;
}

// Shared by the accept loop and the connection threads.
struct Shared {
    explicit Shared(const Options& options)
        : budget(options.max_buffered_bytes, options.line_bytes_each),
          refused_owner(options.refusal_log_period),
          refused_full(options.refusal_log_period) {}
    std::mutex lock;
    std::condition_variable checked;  // a look-up of a peer's owner ended
    std::size_t checking = 0;         // connections whose owner is being looked up
    std::size_t open = 0;             // connections being served
    ByteBudget budget;
    // Another user's process connecting again and again must not fill the log.
    Throttle refused_owner;
    Throttle refused_full;
};

// Tells the options' observer the new count; the caller holds shared.lock.
void connections_changed(const Options& options, const Shared& shared) {
    if (options.connections_changed) options.connections_changed(shared.checking + shared.open);
}

std::string held_back_text(std::size_t held_back) {
    return held_back == 0 ? std::string()
                          : fmt::format(" ({} more refused alike since the last such line)", held_back);
}

// Logs a refusal (at most once a period) and answers false.
bool refused(const std::optional<uid_t>& owner, const Options& options, Shared& shared) {
    std::size_t held_back = 0;
    if (!shared.refused_owner.admit(now(options), held_back)) return false;
    if (owner)
        log::warn(kTarget, "control connection refused: it belongs to user {}, not to this user{}", *owner,
                  held_back_text(held_back));
    else
        log::warn(kTarget, "control connection refused: its owner could not be found{}", held_back_text(held_back));
    return false;
}

// Only a connection from a process of this user is served.
bool admitted(int fd, const Options& options, Shared& shared) {
    const auto owner = options.peer_owner ? options.peer_owner(fd) : peer_owner(fd);
    if (owner && *owner == ::geteuid()) return true;
    return refused(owner, options, shared);
}

// The connection thread's body: an owner the accept loop could not learn at
// once is looked up here, so a slow look-up holds up no other connection;
// only a connection found to be of this user takes one of the places.
void check_and_serve(int fd, const RequestSender& requests, const std::function<void()>& request_repaint,
                     const Options& options, const std::shared_ptr<Shared>& shared, bool known_ours) {
    const bool ours = known_ours || admitted(fd, options, *shared);
    bool placed = false;
    std::size_t open = 0;
    {
        std::lock_guard g(shared->lock);
        --shared->checking;
        open = shared->open;
        if (ours && shared->open < options.max_connections) {
            ++shared->open;
            placed = true;
        }
        connections_changed(options, *shared);
    }
    shared->checked.notify_one();
    if (!placed) {
        std::size_t held_back = 0;
        if (ours && shared->refused_full.admit(now(options), held_back))
            log::warn(kTarget, "control connection refused: {} connections are open already{}", open,
                      held_back_text(held_back));
        ::close(fd);
        return;
    }
    serve(fd, requests, request_repaint, options, &shared->budget);
    std::lock_guard g(shared->lock);
    --shared->open;
    connections_changed(options, *shared);
}

void accept_loop(int listener, RequestSender requests, std::function<void()> request_repaint, Options options,
                 std::shared_ptr<Shared> shared) {
    log::set_thread_name("quorvane-control");
    const std::size_t max_checking = std::max<std::size_t>(options.max_checking, 1);
    while (true) {
        {
            // Connections wait in the kernel's queue while this many are being looked up.
            std::unique_lock g(shared->lock);
            shared->checked.wait(g, [&] { return shared->checking < max_checking; });
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and similar: pause rather than spin on the error.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The kernel answers for the one socket at once: a stranger is turned
        // away here without a thread of its own. Only when the kernel cannot
        // be asked is the owner looked up, slowly, on the connection's thread.
        bool known_ours = false;
        if (!options.peer_owner) {
            if (const OwnerAnswer asked = ask_peer_owner(fd); asked.kind != OwnerAnswer::Kind::Unavailable) {
                if (asked.owner() != ::geteuid()) {
                    refused(asked.owner(), options, *shared);
                    ::close(fd);
                    continue;
                }
                known_ours = true;
            }
        }
        {
            std::lock_guard g(shared->lock);
            ++shared->checking;
            connections_changed(options, *shared);
        }
        try {
            std::thread([fd, requests, request_repaint, options, shared, known_ours] {
                log::set_thread_name("quorvane-control-conn");
                check_and_serve(fd, requests, request_repaint, options, shared, known_ours);
            }).detach();
        } catch (const std::exception& e) {
            log::warn(kTarget, "control connection thread failed: {}", e.what());
            ::close(fd);
            std::lock_guard g(shared->lock);
            --shared->checking;
            connections_changed(options, *shared);
        }
    }
}

}  // namespace

void serve(int fd, const RequestSender& requests, const std::function<void()>& request_repaint,
           const Options& options, ByteBudget* budget) {
    const base::Fd owned(fd);

    // A peer that goes quiet, or stops taking replies, does not hold its thread for ever.
    set_timeout(fd, SO_RCVTIMEO, options.idle_timeout);
    set_timeout(fd, SO_SNDTIMEO, options.send_timeout);

    std::optional<ByteBudget> own;
    if (budget == nullptr) budget = &own.emplace(options.max_buffered_bytes, options.line_bytes_each);
    std::size_t largest = 0;  // the largest buffer this connection had
    try {
        LineReader reader(budget);
        char chunk[kReadBufferBytes];
        while (true) {
            std::string_view line;
            const auto next = reader.next(line);
            if (next == LineReader::Next::Line) {
                if (handle_line(fd, line, requests, request_repaint, options) == LineResult::Close) break;
                continue;
            }
            if (next == LineReader::Next::TooLong) {
                log::warn(kTarget, "control connection closed: a line is longer than {} bytes", kMaxLineBytes);
                break;
            }
            const ssize_t n = base::retry_eintr([&] { return ::recv(fd, chunk, sizeof chunk, 0); });
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                log::debug(kTarget, "control connection closed: idle for {} ms", options.idle_timeout.count());
                break;
            }
            if (n <= 0) {
                // End of stream: a last line without its line feed still counts.
                if (n == 0 && !reader.rest().empty())
                    handle_line(fd, reader.rest(), requests, request_repaint, options);
                break;
            }
            if (!reader.append(std::string_view(chunk, static_cast<std::size_t>(n)))) {
                static Throttle throttle(kRefusalLogPeriod);
                std::size_t held_back = 0;
                if (throttle.admit(now(options), held_back))
                    log::warn(kTarget,
                              "control connection closed: the control connections' long lines hold {} bytes "
                              "together, the most they may{}",
                              budget->held(), held_back_text(held_back));
                break;
            }
            largest = std::max(largest, reader.capacity());
        }
    } catch (const std::exception& e) {
        log::warn(kTarget, "control connection closed: {}", e.what());
    }
    // A long line's buffer and parsed request were freed into this thread's
    // malloc arena, which keeps freed memory for itself: hand it back to the
    // system, or a burst of long lines would hold it for the rest of the run.
    if (largest > kReturnedAfterBytes) ::malloc_trim(0);
}

Started start(std::uint16_t port, std::function<void()> request_repaint, Options options) {
    auto [sender, receiver] = request_channel();
    Started out{std::move(receiver), std::nullopt};

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = 0;
    if (listener < 0) {
        err = errno;
    } else {
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, SOMAXCONN) != 0) {
            err = errno;
            ::close(listener);
        }
    }
    if (err != 0) {
        log::error(kTarget, "control server failed to bind {}:{}: {}", kAddress, port, system_text(err));
        return out;
    }

    std::uint16_t bound = port;
    sockaddr_in actual{};
    socklen_t len = sizeof actual;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&actual), &len) == 0) bound = ntohs(actual.sin_port);
    out.port = bound;
    log::info(kTarget, "control server listening on {}:{}", kAddress, bound);
    fmt::print("QUORVANE_CONTROL_PORT={}\n", bound);
    std::fflush(stdout);

    auto shared = std::make_shared<Shared>(options);
    try {
        std::thread(accept_loop, listener, std::move(sender), std::move(request_repaint), options, std::move(shared))
            .detach();
    } catch (const std::exception& e) {
        log::error(kTarget, "control thread failed: {}", e.what());
        ::close(listener);
    }
    return out;
}

}  // namespace control_server
}  // namespace quorvane::app
