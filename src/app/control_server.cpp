#include "app/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/socket_owner.h"
#include "base/utf8.h"
#include "json/text.h"
#include "json/writer.h"
#include "log/log.h"

namespace quorvane::app {

namespace detail {

struct ReplyState {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<json::Value> value;
    int senders = 0;
    bool sent = false;
    bool receiver_gone = false;
};

struct RequestState {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<ControlRequest> queue;
    bool receiver_gone = false;
};

}  // namespace detail

// ---- Reply channel ---------------------------------------------------------

ReplySender::ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {
    std::lock_guard g(state_->lock);
    ++state_->senders;
}

ReplySender::ReplySender(const ReplySender& other) : state_(other.state_) {
    if (state_) {
        std::lock_guard g(state_->lock);
        ++state_->senders;
    }
}

ReplySender& ReplySender::operator=(const ReplySender& other) {
    if (this != &other) {
        ReplySender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ReplySender::ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

ReplySender::~ReplySender() { release(); }

void ReplySender::release() noexcept {
    if (!state_) return;
    {
        std::lock_guard g(state_->lock);
        --state_->senders;
    }
    // The waiter learns that no reply can come any more.
    state_->ready.notify_all();
    state_.reset();
}

bool ReplySender::send(json::Value reply) const {
    if (!state_) return false;
    {
        std::lock_guard g(state_->lock);
        if (state_->sent || state_->receiver_gone) return false;
        state_->value = std::move(reply);
        state_->sent = true;
    }
    state_->ready.notify_all();
    return true;
}

ReplyReceiver::ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
ReplyReceiver::ReplyReceiver(ReplyReceiver&&) noexcept = default;
ReplyReceiver& ReplyReceiver::operator=(ReplyReceiver&& other) noexcept {
    if (this != &other) {
        if (state_) {
            std::lock_guard g(state_->lock);
            state_->receiver_gone = true;
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

ReplyReceiver::~ReplyReceiver() {
    if (!state_) return;
    std::lock_guard g(state_->lock);
    state_->receiver_gone = true;
}

std::optional<json::Value> ReplyReceiver::wait_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock g(state_->lock);
    state_->ready.wait_for(g, timeout, [&] { return state_->sent || state_->senders == 0; });
    state_->receiver_gone = true;  // a late reply is refused from here on
    if (!state_->sent) return std::nullopt;
    std::optional<json::Value> out = std::move(state_->value);
    state_->value.reset();
    return out;
}

// ---- Requests and the shared channel ---------------------------------------

ControlRequest::ControlRequest(std::string method, std::unique_ptr<json::Value> params, ReplySender reply)
    : method_(std::move(method)), params_(std::move(params)), reply_(std::move(reply)) {}
ControlRequest::ControlRequest(ControlRequest&&) noexcept = default;
ControlRequest& ControlRequest::operator=(ControlRequest&&) noexcept = default;
ControlRequest::~ControlRequest() = default;

std::pair<ControlRequest, ReplyReceiver> ControlRequest::make(std::string method, json::Value params) {
    auto state = std::make_shared<detail::ReplyState>();
    ReplySender sender(state);
    return {ControlRequest(std::move(method), std::make_unique<json::Value>(std::move(params)), std::move(sender)),
            ReplyReceiver(state)};
}

bool RequestSender::send(ControlRequest request) const {
    {
        std::lock_guard g(state_->lock);
        if (state_->receiver_gone) return false;
        state_->queue.push_back(std::move(request));
    }
    state_->ready.notify_one();
    return true;
}

RequestReceiver::RequestReceiver(RequestReceiver&& other) noexcept : state_(std::move(other.state_)) {}

RequestReceiver& RequestReceiver::operator=(RequestReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

RequestReceiver::~RequestReceiver() { close(); }

void RequestReceiver::close() noexcept {
    if (!state_) return;
    std::deque<ControlRequest> dropped;
    {
        std::lock_guard g(state_->lock);
        state_->receiver_gone = true;
        dropped.swap(state_->queue);
    }
    // Dropping the queued requests drops their reply senders outside the lock,
    // which tells their connections that no reply will come.
    dropped.clear();
    state_.reset();
}

std::optional<ControlRequest> RequestReceiver::try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard g(state_->lock);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<ControlRequest> r(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return r;
}

std::optional<ControlRequest> RequestReceiver::recv_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock g(state_->lock);
    if (!state_->ready.wait_for(g, timeout, [&] { return !state_->queue.empty(); })) return std::nullopt;
    std::optional<ControlRequest> r(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return r;
}

std::pair<RequestSender, RequestReceiver> request_channel() {
    auto state = std::make_shared<detail::RequestState>();
    return {RequestSender(state), RequestReceiver(state)};
}

// ---- Server ----------------------------------------------------------------

namespace control_server {
namespace {

constexpr std::string_view kTarget = "quorvane::control_server";

std::string system_text(int err) { return std::system_category().message(err); }

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class LineResult { Continue, Close };

constexpr std::size_t kRequestMaxDepth = 260;

LineResult handle_line(int fd, std::string_view line, const RequestSender& requests,
                       const std::function<void()>& request_repaint, const Options& options) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!base::is_valid_utf8(line)) {
        log::debug(kTarget, "control connection sent a line that is not UTF-8");
        return LineResult::Close;
    }
    if (base::trim_unicode_space(line).empty()) return LineResult::Continue;  // a blank line

    json::Value reply;
    // A request may carry a whole window-settings record ("ui.set"), whose docking
    // layouts nest far deeper than ordinary parameters; the bound leaves room for it
    // two levels below the envelope.
    json::ParseOptions parse_options;
    parse_options.max_depth = kRequestMaxDepth;
    auto parsed = json::parse(line, parse_options);
    if (!parsed) {
        reply = json::Value::object();
        reply["ok"] = false;
        reply["error"] = fmt::format("bad JSON: {}", json::describe_with_position(parsed.error()));
    } else {
        const json::Value& request = *parsed;
        json::Value id = nullptr;
        std::string method;
        json::Value params = json::Value::object();
        if (request.is_object()) {
            if (auto it = request.find("id"); it != request.end()) id = *it;
            if (auto it = request.find("method"); it != request.end() && it->is_string())
                method = it->get<std::string>();
            if (auto it = request.find("params"); it != request.end()) params = *it;
        }
        auto [req, answer] = ControlRequest::make(std::move(method), std::move(params));
        if (!requests.send(std::move(req))) return LineResult::Close;
        if (request_repaint) request_repaint();
        if (auto got = answer.wait_for(options.reply_wait)) {
            reply = std::move(*got);
        } else {
            reply = json::Value::object();
            reply["ok"] = false;
            reply["error"] = "timeout";
        }
        if (reply.is_object()) reply["id"] = std::move(id);
    }
    std::string text = json::to_text(reply, json::Style::Compact);
    text += '\n';
    return write_all(fd, text) ? LineResult::Continue : LineResult::Close;
}

void accept_loop(int listener, RequestSender requests, std::function<void()> request_repaint, Options options) {
    log::set_thread_name("quorvane-control");
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and similar: pause rather than spin on the error.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        try {
            std::thread([fd, requests, request_repaint, options] {
                log::set_thread_name("quorvane-control-conn");
                serve(fd, requests, request_repaint, options);
            }).detach();
        } catch (const std::exception& e) {
            log::warn(kTarget, "control connection thread failed: {}", e.what());
            ::close(fd);
        }
    }
}

}  // namespace

void serve(int fd, const RequestSender& requests, const std::function<void()>& request_repaint,
           const Options& options) {
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const auto owner = peer_owner(fd);
    if (!owner || *owner != ::geteuid()) {
        if (owner)
            log::warn(kTarget, "control connection refused: it belongs to user {}, not to this user", *owner);
        else
            log::warn(kTarget, "control connection refused: its owner could not be found");
        return;
    }

    try {
        std::string buffer;
        std::size_t start = 0;    // first byte of the line being read
        std::size_t scanned = 0;  // bytes from `start` known to hold no line feed
        char chunk[kReadBufferBytes];
        while (true) {
            const std::size_t nl = buffer.find('\n', start + scanned);
            if (nl != std::string::npos) {
                const std::string_view line(buffer.data() + start, nl - start);
                if (line.size() > kMaxLineBytes) break;
                if (handle_line(fd, line, requests, request_repaint, options) == LineResult::Close) return;
                start = nl + 1;
                scanned = 0;
                continue;
            }
            scanned = buffer.size() - start;
            if (scanned > kMaxLineBytes) {
                log::warn(kTarget, "control connection closed: a line is longer than {} bytes", kMaxLineBytes);
                return;
            }
            // Move the unread part to the front before the buffer grows.
            if (start > 0) {
                buffer.erase(0, start);
                start = 0;
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // End of stream: a last line without its line feed still counts.
                if (n == 0 && buffer.size() > start)
                    handle_line(fd, std::string_view(buffer).substr(start), requests, request_repaint, options);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        log::warn(kTarget, "control connection closed: a line is longer than {} bytes", kMaxLineBytes);
    } catch (const std::exception& e) {
        log::warn(kTarget, "control connection closed: {}", e.what());
    }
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

    try {
        std::thread(accept_loop, listener, std::move(sender), std::move(request_repaint), options).detach();
    } catch (const std::exception& e) {
        log::error(kTarget, "control thread failed: {}", e.what());
        ::close(listener);
    }
    return out;
}

}  // namespace control_server
}  // namespace quorvane::app
