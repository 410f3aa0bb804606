#pragma once
// Errors of the JSON layer are plain messages; callers wrap them with context
// ("not a Quorvane session: {}").
#include <expected>
#include <string>
#include <utility>

namespace quorvane::json {

struct Error {
    std::string message;

    // Set by the text reader for syntax errors: 1-based line, column as reported.
    std::size_t line = 0;
    std::size_t column = 0;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace quorvane::json
