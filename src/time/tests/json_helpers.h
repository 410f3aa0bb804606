#pragma once
// Reading and writing time records through the shared JSON layer in tests.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/error.h"
#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::time::testing {

template <class T>
std::string compact_text(const T& v) {
    return json::to_text_of(v, json::Style::Compact);
}

// Parses `text` and reads a T from it; the error is the reader's message.
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected("syntax: " + value.error().message);
    T out{};
    if (auto r = read_json(*value, out); !r) return std::unexpected(r.error().message);
    return out;
}

}  // namespace quorvane::time::testing
