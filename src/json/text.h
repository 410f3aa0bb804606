#pragma once
// Strict JSON text reader (RFC 8259). Builds a Value; syntax errors carry the
// line (from 1) and column where the reader stopped.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace quorvane::json {

struct ParseOptions {
    // Arrays and objects nested deeper than this fail with a message instead of
    // exhausting the stack.
    std::size_t max_depth = 128;
    // Record-from-text documents (clip-group files) refuse a key given twice in one
    // object with "duplicate field `{}`"; elsewhere the later member wins.
    bool reject_duplicate_keys = false;
};

// Reads one JSON value; anything but white space after it is an error. The
// error's message is the bare syntax message ("expected value"); line and column
// are in the error's fields. `describe_with_position` gives the combined text.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// "{message} at line {line} column {column}".
std::string describe_with_position(const Error& error);

}  // namespace quorvane::json
