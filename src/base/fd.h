#pragma once
// The one owner of a file descriptor, and the one retry of a system call that
// a signal interrupted.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvane::base {

// Owns a file descriptor: closes it when destroyed or given another one. A
// negative number owns nothing. Move-only: one owner closes it, once.
class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held (errors unheard) and holds `fd` instead.
    void reset(int fd = -1) noexcept {
        if (const int old = std::exchange(fd_, fd); old >= 0) ::close(old);
    }
    // Closes now; answers the errno of a failed close, 0 on success. The
    // descriptor is gone either way (closing again after EINTR is unsafe,
    // which is why close is never retried).
    int close_now() noexcept {
        const int fd = release();
        if (fd < 0) return 0;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

// Calls `call` again for as long as it fails with EINTR (a negative result
// with errno EINTR), and answers its first other result; errno stays as that
// call left it.
template <class Call>
auto retry_eintr(Call&& call) -> decltype(call()) {
    while (true) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

}  // namespace quorvane::base
