#pragma once
// Writers of session records never put out a non-finite number: JSON has no
// form for one (it would be written as null and make the file unreadable, losing
// the session). Such a value is written as the one the load repair would put in
// its place, and a warning names it.
#include <string_view>

namespace quorvane::model {

// `v` when finite, else `replacement` after a warning naming `what`.
float finite_for_file(float v, float replacement, std::string_view what) noexcept;
double finite_for_file(double v, double replacement, std::string_view what) noexcept;

// Logs that a value named `what` was left out of the file for not being finite.
void warn_non_finite_dropped(std::string_view what) noexcept;

}  // namespace quorvane::model
