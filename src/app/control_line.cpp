/*
 * Turns received bytes into lines and each line into an action. A caller appends bytes, then asks
 * for lines until more bytes are needed, and read_line judges each one without keeping state
 * between calls. The reader steps over finished lines with an offset and moves bytes only on the
 * next append or once the buffer is used up, which is why a line's view must be used before then.
 * Growth past a buffer's own allowance is paid for first from a byte budget that readers can
 * share, and repaid when the buffer shrinks or is destroyed.
 */
#include "app/control_line.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "json/text.h"
#include "base/utf8.h"

namespace quorvane::app::control_server {

namespace {

// A buffer larger than this is given back once the line that needed it is done.
constexpr std::size_t kKeptCapacity = 64 * 1024;
// Buffers this large are mapped from the system (see LineStorage).
constexpr std::size_t kMappedFrom = 256 * 1024;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

// Counts the values of a JSON text from its punctuation alone, before the
// parser builds anything: beside the outermost one, each value follows the ":"
// of an object member, the "[" of an array or a "," between array elements.
// Exact for valid text; past the nesting bound the parser fails anyway.
std::size_t count_values(std::string_view text) {
    // {"a":[1,2]} gives 4: one for the object, one at the ":", one for the 1 that follows "[", and
    // one at the comma. An empty array adds nothing for its contents.
    std::size_t count = 1;
    std::string nesting;  // '[' or '{' per open container
    bool in_string = false;
    bool array_opened = false;  // the next token is the array's first element or its end
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (array_opened && c != ']') ++count;
        array_opened = false;
        switch (c) {
            case '"': in_string = true; break;
            case '{':
            case '[':
                // Reached when 261 containers are open and another begins. That is already past
                // the parser's bound of 260, so the low count does no harm, and the nesting text
                // stays small.
                if (nesting.size() > kRequestMaxDepth) return count;
                nesting.push_back(c);
                array_opened = c == '[';
                break;
            case '}':
            case ']':
                if (!nesting.empty()) nesting.pop_back();
                break;
            case ':': ++count; break;
            case ',':
                if (!nesting.empty() && nesting.back() == '[') ++count;
                break;
            default: break;
        }
    }
    return count;
}

}  // namespace

// The new block is obtained and filled before the old one goes, so a bad_alloc leaves the storage
// as it was; for a moment both exist. The release must also come before the fields change, because
// it needs the old capacity and the old mapped flag to free the block the right way.
void LineStorage::reallocate(std::size_t capacity) {
    capacity = std::max(capacity, size_);
    char* block = nullptr;
    const bool map = capacity >= kMappedFrom;
    if (map) {
        void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        block = static_cast<char*>(p);
    } else if (capacity > 0) {
        block = static_cast<char*>(std::malloc(capacity));
        if (block == nullptr) throw std::bad_alloc();
    }
    if (size_ > 0) std::memcpy(block, data_, size_);
    release();
    data_ = block;
    capacity_ = capacity;
    mapped_ = map;
}

// There is no capacity check here: the caller must have made room with reallocate.
void LineStorage::append(std::string_view bytes) noexcept {
    if (bytes.empty()) return;
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void LineStorage::drop_front(std::size_t n) noexcept {
    if (n == 0) return;
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
}

// size_ is left alone on purpose: reallocate calls this midway and still needs the count for the
// bytes it has just copied.
void LineStorage::release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_) ::munmap(data_, capacity_);
    else std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

// Testing n against the limit first keeps limit_ - n from wrapping. With a limit of 100 and 70
// held, 40 is refused because 70 > 60. When another thread changes the count in between, the
// exchange reloads held and the test runs again. Relaxed order is enough, as the counter guards no
// other data.
bool ByteBudget::take(std::size_t n) noexcept {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (n > limit_ || held > limit_ - n) return false;
    } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    return true;
}

void ByteBudget::give(std::size_t n) noexcept { held_.fetch_sub(n, std::memory_order_relaxed); }

// Only an admitted line moves last_, so a steady flood cannot push the next one off. With a period
// of 1 s, calls at 0, 0.2, 0.9 and 1.1 s are admitted, held, held and admitted, the last with
// held_back at 2. A refused call leaves held_back untouched.
bool Throttle::admit(Clock::time_point now, std::size_t& held_back) noexcept {
    std::lock_guard guard(lock_);
    if (last_ && now - *last_ < period_) {
        ++held_back_;
        return false;
    }
    last_ = now;
    held_back = std::exchange(held_back_, 0);
    return true;
}

// Repays whatever is still drawn, so the budget must outlive the reader.
LineReader::~LineReader() {
    if (budget_) budget_->give(taken_);
}

void LineReader::settle() noexcept {
    if (!budget_) return;
    const std::size_t needed = budget_->shared_part(buffer_.capacity());
    if (taken_ > needed) {
        budget_->give(taken_ - needed);
        taken_ = needed;
    }
}

bool LineReader::append(std::string_view bytes) {
    compact();
    const std::size_t needed = buffer_.size() + bytes.size();
    if (needed > buffer_.capacity()) {
        // Doubling, but never past what the longest allowed line and one read need.
        const std::size_t ceiling = std::max(needed, kMaxLineBytes + kReadBufferBytes + 1);
        const std::size_t wanted = std::min(std::max(needed, buffer_.capacity() * 2), ceiling);
        // The budget is asked before anything is allocated; when the doubled
        // size does not fit, the bare need may.
        const auto draw = [this](std::size_t capacity) {
            // taken_ is a total, so only the difference is drawn. With 256 KiB of its own, a
            // buffer going from 300 to 400 KiB already holds 44 KiB and takes 100 more.
            const std::size_t shared = budget_->shared_part(capacity);
            if (shared > taken_) {
                if (!budget_->take(shared - taken_)) return false;
                taken_ = shared;
            }
            return true;
        };
        std::size_t grant = wanted;
        if (budget_ && !draw(grant)) {
            grant = needed;
            if (!draw(grant)) return false;
        }
        buffer_.reallocate(grant);
        settle();
    }
    buffer_.append(bytes);
    return true;
}

// Shrinks only when the buffer is over 64 KiB and at most 32 KiB remain; the gap keeps a buffer
// near the limit from being shrunk and regrown again and again. Dropping the front first means
// only the remaining bytes are copied.
void LineReader::compact() {
    if (start_ == 0) return;
    const std::size_t left = buffer_.size() - start_;
    buffer_.drop_front(start_);
    if (buffer_.capacity() > kKeptCapacity && left <= kKeptCapacity / 2)
        buffer_.reallocate(std::max(left, kReadBufferBytes));
    start_ = 0;
    settle();
}

LineReader::Next LineReader::next(std::string_view& line) {
    // The search resumes after the bytes already scanned, so a long line arriving in many small
    // reads is not searched from its start each time.
    const std::size_t nl = buffer_.view().find('\n', start_ + scanned_);
    if (nl == std::string::npos) {
        scanned_ = buffer_.size() - start_;
        if (scanned_ > kMaxLineBytes) return Next::TooLong;
        if (scanned_ == 0) compact();  // gives back a large buffer between lines
        return Next::NeedMore;
    }
    // The check above sees only unfinished lines; this one catches a line whose last bytes and
    // line feed came in together. Exactly 16 MiB is still allowed.
    if (nl - start_ > kMaxLineBytes) return Next::TooLong;
    line = buffer_.view().substr(start_, nl - start_);
    start_ = nl + 1;
    scanned_ = 0;
    return Next::Line;
}

std::string_view LineReader::rest() const { return buffer_.view().substr(start_); }

bool looks_like_http(std::string_view line) {
    if (starts_with_nocase(line, "host:")) return true;
    // METHOD SP target SP HTTP/
    std::size_t i = 0;
    while (i < line.size() && is_upper(line[i])) ++i;
    // In "POST /x HTTP/1.1" the method ends at 4, the target starts at 5, the second space is at
    // 7, and "HTTP/" must follow at 8. A JSON object starts with "{" and stops here.
    if (i == 0 || i >= line.size() || line[i] != ' ') return false;
    const std::size_t target = i + 1;
    const std::size_t space = line.find(' ', target);
    if (space == std::string_view::npos || space == target) return false;
    return line.substr(space + 1).starts_with("HTTP/");
}

LineAction read_line(std::string_view line) {
    LineAction out;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!base::is_valid_utf8(line)) {
        out.kind = LineAction::Kind::Close;
        out.why = "a line is not UTF-8";
        return out;
    }
    if (looks_like_http(line)) {
        out.kind = LineAction::Kind::Close;
        out.why = "it sent an HTTP request (a web page may be trying to reach it)";
        out.warn = true;
        return out;
    }
    if (base::trim_unicode_space(line).empty()) return out;  // a blank line

    // The failure reply is set up in advance, so the two refusals below only add their error text.
    out.kind = LineAction::Kind::Reply;
    out.reply = json::Value::object();
    out.reply["ok"] = false;
    if (count_values(line) > kRequestMaxValues) {
        out.reply["error"] = fmt::format("bad JSON: a request holds at most {} values", kRequestMaxValues);
        return out;
    }
    json::ParseOptions parse_options;
    parse_options.max_depth = kRequestMaxDepth;
    auto parsed = json::parse(line, parse_options);
    if (!parsed) {
        out.reply["error"] = fmt::format("bad JSON: {}", json::describe_with_position(parsed.error()));
        return out;
    }
    out.reply = nullptr;
    out.kind = LineAction::Kind::Forward;
    out.id = nullptr;
    out.params = json::Value::object();
    json::Value& request = *parsed;
    // Valid JSON that is not an object is still forwarded, with a null id, an empty method and
    // empty params. A method that is not a string also stays empty, while id and params are passed
    // on whatever their type.
    if (request.is_object()) {
        if (auto it = request.find("id"); it != request.end()) out.id = std::move(*it);
        if (auto it = request.find("method"); it != request.end() && it->is_string())
            out.method = std::move(it->get_ref<std::string&>());
        if (auto it = request.find("params"); it != request.end()) out.params = std::move(*it);
    }
    return out;
}

}  // namespace quorvane::app::control_server
