/*
 * Swaps NaN and infinite numbers for a given replacement on their way into a session file and logs
 * each case; finite values pass through unchanged and unlogged.
 */
#include "model/file_numbers.h"

#include <cmath>

#include "log/log.h"

namespace quorvane::model {

namespace {
constexpr std::string_view kTarget = "quorvane_model::session";
}  // namespace

float finite_for_file(float v, float replacement, std::string_view what) noexcept {
    if (std::isfinite(v)) return v;
    log::warn(kTarget, "{} is {}, not a finite number; writing {} instead", what, v, replacement);
    // The replacement is not checked itself, so callers must pass a finite one.
    return replacement;
}

double finite_for_file(double v, double replacement, std::string_view what) noexcept {
    if (std::isfinite(v)) return v;
    log::warn(kTarget, "{} is {}, not a finite number; writing {} instead", what, v, replacement);
    return replacement;
}

void warn_non_finite_dropped(std::string_view what) noexcept {
    log::warn(kTarget, "{} is not a finite number; left out of the file", what);
}

}  // namespace quorvane::model
