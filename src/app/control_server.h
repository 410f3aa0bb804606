#pragma once
// The wire side of the local control connection: a TCP listener on
// 127.0.0.1, one thread per connection, one JSON request per line, each
// request handed to the GUI thread over one shared channel and answered on a
// reply channel of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "app/control_line.h"
#include "gui/control/control_channel.h"
#include "json/value.h"

namespace quorvane::app {

// The channel types live with the handler in the GUI library.
using gui::ControlRequest;
using gui::kMaxQueuedRequests;
using gui::ReplyReceiver;
using gui::ReplySender;
using gui::RequestReceiver;
using gui::RequestSender;
using gui::request_channel;

namespace control_server {

inline constexpr const char* kAddress = "127.0.0.1";
inline constexpr std::chrono::milliseconds kReplyWait = std::chrono::seconds(90);
// Connections open at once; more are closed as soon as they are accepted.
inline constexpr std::size_t kMaxConnections = 64;
// A connection that sends nothing for this long is closed.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::minutes(10);
// A reply that the peer does not take within this long closes the connection.
inline constexpr std::chrono::milliseconds kSendTimeout = std::chrono::seconds(30);
// Connections whose owner is being looked up at once; the listener takes no
// more from the queue until one is done.
inline constexpr std::size_t kMaxChecking = 16;
// At most one line per this long for each kind of refused connection.
inline constexpr std::chrono::milliseconds kRefusalLogPeriod = std::chrono::seconds(10);

struct Options {
    std::chrono::milliseconds reply_wait = kReplyWait;
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
    std::chrono::milliseconds send_timeout = kSendTimeout;
    std::size_t max_connections = kMaxConnections;
    std::size_t max_checking = kMaxChecking;
    // What all connections' line buffers may hold together beyond each one's allowance.
    std::size_t max_buffered_bytes = kMaxBufferedBytes;
    std::size_t line_bytes_each = kLineBytesEach;
    std::chrono::milliseconds refusal_log_period = kRefusalLogPeriod;
    // The clock the refusal lines are spaced by; steady_clock when empty.
    // Tests move a clock of their own, so a slow machine logs no extra line.
    std::function<Throttle::Clock::time_point()> now;
    // Who owns the process at the far end of an accepted connection, looked
    // up on the connection's own thread. When empty, the kernel is asked for
    // that one socket as the connection is accepted, and the full look-up
    // (peer_owner) runs only where the kernel cannot be asked. Tests give
    // other users' peers and slow look-ups here.
    std::function<std::optional<uid_t>(int fd)> peer_owner;
    // Told the number of connections taken from the listener and not yet
    // done with (their owner being looked up, or being served) each time it
    // changes, in order; it runs under the server's lock, so it only records.
    // The listener takes connections in the order they came, so tests learn
    // from it when every earlier one is over.
    std::function<void(std::size_t)> connections_changed;
};


struct Started {
    RequestReceiver requests;
    // The port actually listened on; nothing when binding failed.
    std::optional<std::uint16_t> port;
};

// Listens on 127.0.0.1:port (0 picks a free port, printed to standard output as
// "QUORVANE_CONTROL_PORT=<port>"). `request_repaint` wakes the GUI thread; it is
// called from connection threads. On a bind failure the error is logged and
// no request ever arrives.
Started start(std::uint16_t port, std::function<void()> request_repaint, Options options = {});

// Runs one accepted connection to its end (the connection thread's body), once
// its peer has been found to be a process of this user. Past its allowance
// the line buffer grows only with bytes taken from `budget` (shared by the
// server's connections; a budget of its own, of options.max_buffered_bytes,
// when none).
void serve(int fd, const RequestSender& requests, const std::function<void()>& request_repaint,
           const Options& options, ByteBudget* budget = nullptr);

}  // namespace control_server
}  // namespace quorvane::app
