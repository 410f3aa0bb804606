#pragma once
// Reading the control connection's byte stream: lines, and what each line asks
// for. Kept apart from the sockets so it can be driven by tests and fuzzing.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/value.h"

namespace quorvane::app::control_server {

inline constexpr std::size_t kReadBufferBytes = 8192;
// A longer line closes its connection: a peer cannot make us hold unbounded memory.
inline constexpr std::size_t kMaxLineBytes = 16u * 1024u * 1024u;
// A request may carry a whole window-settings record ("ui.set"), whose docking
// layouts nest far deeper than ordinary parameters; the bound leaves room for it
// two levels below the envelope.
inline constexpr std::size_t kRequestMaxDepth = 260;
// JSON values (scalars, arrays and objects) in one request line. Well above what
// any command takes (a settings record or a long note list), and it keeps the
// parsed form of a line within tens of megabytes.
inline constexpr std::size_t kRequestMaxValues = std::size_t{1} << 18;

// What all connections' line buffers may hold together beyond each one's own
// allowance: four lines of the longest size. A connection whose buffer would
// push the total past it is closed, so many connections each sending a line
// just under the limit cannot take the program's memory.
inline constexpr std::size_t kMaxBufferedBytes = 4 * kMaxLineBytes;
// What every connection's buffer may hold without drawing on the shared
// bytes: far more than an ordinary request, so a few peers holding long
// unfinished lines can never shut out the others' requests.
inline constexpr std::size_t kLineBytesEach = 256 * 1024;

// Bytes shared out to the line buffers of one server's connections: each
// buffer holds up to `each` bytes of its own and draws what it needs beyond
// them from the shared `limit`. Safe to use from every connection thread.
class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit, std::size_t each = 0) noexcept : limit_(limit), each_(each) {}
    // Takes `n` shared bytes; false (and nothing taken) when that would pass the limit.
    bool take(std::size_t n) noexcept;
    void give(std::size_t n) noexcept;
    std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
    std::size_t limit() const noexcept { return limit_; }
    // The shared bytes a buffer of `capacity` bytes needs.
    std::size_t shared_part(std::size_t capacity) const noexcept { return capacity > each_ ? capacity - each_ : 0; }

private:
    std::size_t limit_;
    std::size_t each_;
    std::atomic<std::size_t> held_{0};
};

// Lets one log line through per period and counts the ones held back, so a
// flood of refused connections writes a line now and then instead of one
// per connection. Safe to use from every connection thread.
class Throttle {
public:
    using Clock = std::chrono::steady_clock;
    explicit Throttle(Clock::duration period) noexcept : period_(period) {}
    // Whether a line may be written at `now`; when it may, `held_back` is the
    // number of lines held back since the last one written.
    bool admit(Clock::time_point now, std::size_t& held_back) noexcept;

private:
    Clock::duration period_;
    std::mutex lock_;
    std::optional<Clock::time_point> last_;
    std::size_t held_back_ = 0;
};

// A line reader's bytes: small blocks from the allocator, large ones mapped
// straight from the system and unmapped when let go. The allocator would
// keep a long line's freed memory in the connection thread's arena for the
// rest of the run; this way it goes back to the system at once.
class LineStorage {
public:
    LineStorage() = default;
    LineStorage(const LineStorage&) = delete;
    LineStorage& operator=(const LineStorage&) = delete;
    ~LineStorage() { release(); }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::string_view view() const noexcept { return {data_, size_}; }
    // Moves the bytes into a block of exactly `capacity` (at least size());
    // throws std::bad_alloc when the system has no memory.
    void reallocate(std::size_t capacity);
    // Adds bytes within the capacity.
    void append(std::string_view bytes) noexcept;
    // Removes the first `n` bytes.
    void drop_front(std::size_t n) noexcept;

private:
    void release() noexcept;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

// Splits what a connection receives into lines. The buffer grows by need up to
// the line limit (never doubling past it) and is given back after a long line.
class LineReader {
public:
    // Without a budget the buffer is bounded by the line limit alone; with one
    // it grows past the budget's allowance for each buffer only by bytes taken
    // from the budget, which it gives back as it shrinks and when it goes.
    explicit LineReader(ByteBudget* budget = nullptr) noexcept : budget_(budget) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // Adds received bytes; false (nothing added) when the budget cannot hold them.
    bool append(std::string_view bytes);

    enum class Next { Line, NeedMore, TooLong };
    // The next complete line, without its line feed, in `line` (valid until the
    // next call); TooLong when the line being read exceeds kMaxLineBytes.
    Next next(std::string_view& line);

    // The unfinished last line (at end of stream).
    std::string_view rest() const;
    std::size_t capacity() const { return buffer_.capacity(); }

private:
    void compact();
    // Brings the bytes taken from the budget down to the buffer's capacity.
    void settle() noexcept;
    ByteBudget* budget_ = nullptr;
    std::size_t taken_ = 0;  // bytes of the budget this buffer holds
    LineStorage buffer_;
    std::size_t start_ = 0;    // first byte of the line being read
    std::size_t scanned_ = 0;  // bytes from `start_` known to hold no line feed
};

// True when a line reads as an HTTP request line ("POST /x HTTP/1.1") or a Host
// header: a web page made the user's browser connect, and nothing of what it
// sends may run.
bool looks_like_http(std::string_view line);

// What one received line asks the connection to do.
struct LineAction {
    enum class Kind {
        Skip,     // a blank line
        Close,    // end the connection (not UTF-8, or an HTTP request)
        Reply,    // answer `reply` at once (a line that is not a usable request)
        Forward,  // hand method and params to the GUI thread, answer with `id`
    };
    Kind kind = Kind::Skip;
    std::string why;    // for Close: the reason, for the log
    bool warn = false;  // for Close: log at warn rather than debug
    json::Value reply;
    json::Value id;
    std::string method;
    json::Value params;
};

// Reads one line (without its line feed) into its action; no I/O.
LineAction read_line(std::string_view line);

}  // namespace quorvane::app::control_server
