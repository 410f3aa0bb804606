#pragma once
// The channels between the control connection's threads and the GUI thread:
// one shared request channel, drained by the control handler each frame, and
// one reply channel per request.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "json/value.h"

namespace quorvane::gui {

namespace detail {
struct ReplyState;
struct RequestState;
}  // namespace detail

// Sending end of one request's reply channel. Copies share the channel; the
// first value sent is the reply.
class ReplySender {
public:
    ReplySender(const ReplySender& other);
    ReplySender& operator=(const ReplySender& other);
    ReplySender(ReplySender&& other) noexcept;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ~ReplySender();

    // False when the waiting side has given up or a reply was sent already.
    bool send(json::Value reply) const;
    // The reply is still being worked on: the waiting side waits at least
    // `more` from now, also past its own time limit. Work that takes long
    // (an import) says so every frame, so only a GUI thread that stopped
    // lets the wait run out.
    void still_working(std::chrono::milliseconds more) const;

private:
    friend class ControlRequest;
    explicit ReplySender(std::shared_ptr<detail::ReplyState> state);
    void release() noexcept;
    std::shared_ptr<detail::ReplyState> state_;
};

// Receiving end of one request's reply channel.
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&&) noexcept;
    ReplyReceiver& operator=(ReplyReceiver&&) noexcept;
    ~ReplyReceiver();

    // The reply, or nothing when none came within `timeout` (or within the
    // time a sender asked for with still_working) or every sender was dropped
    // without sending. Closes the channel either way; a request still queued
    // then is withdrawn and never handed out.
    std::optional<json::Value> wait_for(std::chrono::milliseconds timeout);

private:
    friend class ControlRequest;
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state);
    std::shared_ptr<detail::ReplyState> state_;
};

// One request handed to the GUI thread.
class ControlRequest {
public:
    // The request and the receiving end of its reply channel.
    static std::pair<ControlRequest, ReplyReceiver> make(std::string method, json::Value params);

    ControlRequest(ControlRequest&&) noexcept;
    ControlRequest& operator=(ControlRequest&&) noexcept;
    ~ControlRequest();

    const std::string& method() const { return method_; }
    const json::Value& params() const { return *params_; }
    const ReplySender& reply() const { return reply_; }

private:
    friend class RequestSender;
    friend class RequestReceiver;
    ControlRequest(std::string method, std::unique_ptr<json::Value> params, ReplySender reply);
    // Claims the request for the handler: false when nobody waits for its reply
    // any more (it timed out or its waiter went), so it must not run.
    bool claim() const;
    // True when nobody waits for its reply any more.
    bool withdrawn() const;
    std::string method_;
    std::unique_ptr<json::Value> params_;
    ReplySender reply_;
};

class RequestReceiver;

// Sending end of the shared request channel (any thread, copyable).
class RequestSender {
public:
    // False when the receiving end is gone, or when the channel already holds
    // `kMaxQueuedRequests` requests that still wait for a reply; the request is
    // then dropped.
    bool send(ControlRequest request) const;

private:
    friend std::pair<RequestSender, RequestReceiver> request_channel();
    explicit RequestSender(std::shared_ptr<detail::RequestState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::RequestState> state_;
};

// Receiving end of the shared request channel, held by the GUI thread.
// Dropping it closes the channel: senders fail from then on.
class RequestReceiver {
public:
    RequestReceiver(RequestReceiver&& other) noexcept;
    RequestReceiver& operator=(RequestReceiver&& other) noexcept;
    ~RequestReceiver();

    // The next request without waiting. Withdrawn requests are dropped on the way.
    std::optional<ControlRequest> try_recv();
    // The next request, waiting at most `timeout` (for handlers on threads of their own).
    std::optional<ControlRequest> recv_for(std::chrono::milliseconds timeout);

private:
    friend std::pair<RequestSender, RequestReceiver> request_channel();
    explicit RequestReceiver(std::shared_ptr<detail::RequestState> state) : state_(std::move(state)) {}
    void close() noexcept;
    std::shared_ptr<detail::RequestState> state_;
};

// Requests held by the channel at once. Each connection has at most one in
// flight, so only a stalled GUI thread lets the channel fill up.
inline constexpr std::size_t kMaxQueuedRequests = 256;

std::pair<RequestSender, RequestReceiver> request_channel();

}  // namespace quorvane::gui
