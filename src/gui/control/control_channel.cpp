/*
 * Carries requests from connection threads to the thread that handles them, and at most one answer
 * back for each. ControlRequest::make ties a ReplySender and a ReplyReceiver to one mutex-guarded
 * ReplyState; the request then travels through the RequestState queue shared by the two ends that
 * request_channel returns. Either side may go first: senders are counted so that a waiter wakes
 * when the last one is dropped, and receiver_gone tells the other side that nobody listens. Where
 * both locks are held, the queue's lock is taken before the reply's, and dropped requests are
 * destroyed outside the queue's lock.
 */
#include "gui/control/control_channel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quorvane::gui {

namespace detail {

// Once sent is true it stays true, even after the value has been taken out, so it is this flag and
// not value that refuses a second reply.
struct ReplyState {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<json::Value> value;
    // Copies of a sender add one and moves leave the count alone; zero while sent is false means
    // that no reply can come.
    int senders = 0;
    bool sent = false;
    bool receiver_gone = false;
    bool claimed = false;  // the handler has taken the request
    // Set by still_working: the waiter waits at least until then.
    std::chrono::steady_clock::time_point working_until{};
};

struct RequestState {
    std::mutex lock;
    std::condition_variable ready;
    // Oldest first: send appends at the back and the receiver takes from the front.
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

// The temporary takes its own count on the other channel, and the move then releases the channel
// held so far, so both counts stay exact.
ReplySender& ReplySender::operator=(const ReplySender& other) {
    if (this != &other) {
        ReplySender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The count travels with the pointer: the source is left empty, so its destructor has nothing to
// release.
ReplySender::ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

ReplySender::~ReplySender() { release(); }

// The state is let go last, because the notification still uses its condition variable after the
// lock is released.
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

// Test and store happen under one lock, so of several copies racing to answer, exactly one can get
// true.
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

// Taking the later of the two times means a short extension never cuts a longer one. No wake-up is
// needed, since wait_for reads the time again when its current wait runs out.
void ReplySender::still_working(std::chrono::milliseconds more) const {
    if (!state_) return;
    std::lock_guard g(state_->lock);
    state_->working_until = std::max(state_->working_until, std::chrono::steady_clock::now() + more);
}

ReplyReceiver::ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
ReplyReceiver::ReplyReceiver(ReplyReceiver&&) noexcept = default;
// The channel held so far is closed first, just as the destructor would do, so its senders are
// refused instead of answering nobody.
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

// With a timeout of 100 ms and a sender that asks for 500 ms more at 80 ms, the first wait ends at
// 100 ms, the loop finds the limit moved to 580 ms and waits again.
std::optional<json::Value> ReplyReceiver::wait_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock g(state_->lock);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto answered = [&] { return state_->sent || state_->senders == 0; };
    // A sender that is still working moves the end of the wait on.
    while (!state_->ready.wait_until(g, std::max(deadline, state_->working_until), answered)) {
        if (std::chrono::steady_clock::now() >= std::max(deadline, state_->working_until)) break;
    }
    state_->receiver_gone = true;  // a late reply is refused from here on
    if (!state_->sent) return std::nullopt;
    std::optional<json::Value> out = std::move(state_->value);
    // Moving from an optional leaves it engaged, so it is emptied by hand; a second wait_for then
    // returns nothing although sent is still true.
    state_->value.reset();
    return out;
}

// ---- Requests and the shared channel ---------------------------------------

ControlRequest::ControlRequest(std::string method, std::unique_ptr<json::Value> params, ReplySender reply)
    : method_(std::move(method)), params_(std::move(params)), reply_(std::move(reply)) {}
ControlRequest::ControlRequest(ControlRequest&&) noexcept = default;
ControlRequest& ControlRequest::operator=(ControlRequest&&) noexcept = default;
ControlRequest::~ControlRequest() = default;

// Uses the same lock under which wait_for sets receiver_gone, so a timeout is either seen here or
// comes after the request has been claimed.
bool ControlRequest::claim() const {
    const auto& state = reply_.state_;
    if (!state) return false;
    std::lock_guard g(state->lock);
    if (state->receiver_gone) return false;
    state->claimed = true;
    return true;
}

bool ControlRequest::withdrawn() const {
    const auto& state = reply_.state_;
    if (!state) return true;
    std::lock_guard g(state->lock);
    return state->receiver_gone;
}

// The sender is counted before the receiver exists, so a wait cannot mistake a fresh channel for
// one whose senders have all gone.
std::pair<ControlRequest, ReplyReceiver> ControlRequest::make(std::string method, json::Value params) {
    auto state = std::make_shared<detail::ReplyState>();
    ReplySender sender(state);
    return {ControlRequest(std::move(method), std::make_unique<json::Value>(std::move(params)), std::move(sender)),
            ReplyReceiver(state)};
}

bool RequestSender::send(ControlRequest request) const {
    std::deque<ControlRequest> withdrawn;
    bool queued = false;
    {
        std::lock_guard g(state_->lock);
        if (state_->receiver_gone) return false;
        if (state_->queue.size() >= kMaxQueuedRequests) {
            // Requests nobody waits for any more make room first.
            std::deque<ControlRequest> kept;
            // Order among the kept requests is preserved. With 256 queued and 3 withdrawn, 253
            // stay and the new request becomes the 254th.
            for (auto& r : state_->queue) (r.withdrawn() ? withdrawn : kept).push_back(std::move(r));
            state_->queue.swap(kept);
        }
        if (state_->queue.size() < kMaxQueuedRequests) {
            state_->queue.push_back(std::move(request));
            queued = true;
        }
    }
    // Withdrawn requests, and a refused one, are dropped outside the lock.
    withdrawn.clear();
    if (queued) state_->ready.notify_one();
    return queued;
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
    while (true) {
        std::optional<ControlRequest> r;
        {
            std::lock_guard g(state_->lock);
            if (state_->queue.empty()) return std::nullopt;
            r.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
        }
        // A request whose waiter gave up already was answered "timeout"; running
        // it now would run it behind the client's back (and twice on a retry).
        if (r->claim()) return r;
    }
}

// The end time is fixed once, so skipping withdrawn requests does not lengthen the wait.
std::optional<ControlRequest> RequestReceiver::recv_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::optional<ControlRequest> r;
        {
            std::unique_lock g(state_->lock);
            if (!state_->ready.wait_until(g, until, [&] { return !state_->queue.empty(); })) return std::nullopt;
            r.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
        }
        if (r->claim()) return r;
    }
}

std::pair<RequestSender, RequestReceiver> request_channel() {
    auto state = std::make_shared<detail::RequestState>();
    return {RequestSender(state), RequestReceiver(state)};
}

}  // namespace quorvane::gui
