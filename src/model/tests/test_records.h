#pragma once
// Test support for the session records: reading from JSON text, writing compact
// text, and capturing the model's warnings.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/try.h"
#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"
#include "log/log.h"

namespace quorvane::model::testing {

// The record read from JSON text (through a parsed value), or the reader's message.
template <class T>
json::Result<T> from_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    T out{};
    using json::read_json;
    QV_TRY_VOID(read_json(*value, out));
    return out;
}

// The reader's message for text that must fail; "(read)" when it did not fail.
template <class T>
std::string error_of(std::string_view text) {
    auto r = from_text<T>(text);
    return r ? std::string("(read)") : r.error().message;
}

template <class T>
std::string compact(const T& record) {
    return json::to_text_of(record, json::Style::Compact);
}

// Collects the warnings of the process-wide logger (installed on first use).
class WarningLog final : public log::Logger {
public:
    static WarningLog& instance() {
        static WarningLog* installed = [] {
            auto* l = new WarningLog;
            log::set_logger(l);
            log::set_max_level(log::LevelFilter::Warn);
            return l;
        }();
        return *installed;
    }
    bool enabled(log::Level level, std::string_view) const noexcept override {
        return level <= log::Level::Warn;
    }
    void log(const log::Record& r) noexcept override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(r.target) + ": " + fmt::vformat(r.format, r.args));
    }
    void flush() noexcept override {}

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quorvane::model::testing
