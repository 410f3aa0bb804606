#pragma once
// Reading and writing model records in tests: from and to JSON text, and
// through the in-memory value form.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/try.h"
#include "json/record.h"
#include "json/text.h"
#include "json/writer.h"

namespace quorvane::model::test {

// The record read from JSON text, or the reader's message.
template <class T>
json::Result<T> read_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(value.error());
    T out{};
    using json::read_json;
    QV_TRY_VOID(read_json(*value, out));
    return out;
}

// The reader's message for text that must fail ("" when it read).
template <class T>
std::string read_error(std::string_view text) {
    auto r = read_text<T>(text);
    return r ? std::string() : r.error().message;
}

template <class T>
std::string compact(const T& record) {
    return json::to_text_of(record, json::Style::Compact);
}

// The record written to text and read back, and written to a value and read back.
template <class T>
void expect_round_trips(const T& record) {
    auto from_text = read_text<T>(json::to_text_of(record));
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_TRUE(*from_text == record) << json::to_text_of(record);

    json::Value value;
    json::to_value_of(record, value);
    T from_value{};
    using json::read_json;
    auto r = read_json(value, from_value);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(from_value == record) << json::to_text(value);
}

}  // namespace quorvane::model::test
