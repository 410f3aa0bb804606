#pragma once
// A logger that keeps every record for the tests to read. It registers itself
// once per test process, as the facade allows only one logger.
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace quorvane::test {

struct Logged {
    log::Level level;
    std::string target;
    std::string text;
};

class CaptureLogger final : public log::Logger {
public:
    bool enabled(log::Level, std::string_view) const noexcept override { return true; }
    void log(const log::Record& r) noexcept override {
        std::lock_guard lock(mutex_);
        lines_.push_back(Logged{r.level, std::string(r.target), fmt::vformat(r.format, r.args)});
    }
    void flush() noexcept override {}

    std::vector<Logged> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Logged> lines_;
};

inline CaptureLogger& capture() {
    static CaptureLogger logger;
    static const bool registered = [] {
        log::set_logger(&logger);
        log::set_max_level(log::LevelFilter::Trace);
        return true;
    }();
    (void)registered;
    return logger;
}

}  // namespace quorvane::test
