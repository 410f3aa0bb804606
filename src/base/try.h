#pragma once
// Early return on error for functions answering std::expected. The error of
// the inner expression must convert to the error of the enclosing function.
#include <expected>
#include <utility>

// Binds the value of an expected-returning expression to `var`, or returns its error.
#define QV_TRY(var, expr)                                                         \
    auto var##_result_ = (expr);                                                  \
    if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
    auto var = std::move(*var##_result_)

// Returns the error of an expected-returning expression, dropping any value.
#define QV_TRY_VOID(expr)                                                               \
    do {                                                                                \
        auto qv_try_result_ = (expr);                                                   \
        if (!qv_try_result_) return std::unexpected(std::move(qv_try_result_.error())); \
    } while (0)
