#pragma once
// Which vector width the processors' hot loops take. The wide paths (eight
// floats to an AVX2 vector) are chosen at run time, on processors that have
// AVX2, and do the same arithmetic per lane as the four-lane default: no
// fused multiply-add, so every path gives the same bits.

namespace quorvane::dsp::simd {

// Whether this processor has AVX2.
bool wide_available() noexcept;

// Whether the wide paths are taken: available and not turned off.
bool wide() noexcept;

// Turns the wide paths off (or back on) for the whole process, so tests can
// run both paths on one machine and compare them.
void allow_wide(bool allowed) noexcept;

}  // namespace quorvane::dsp::simd
