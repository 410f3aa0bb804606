/*
 * Converts milliseconds to seconds and leaves the formula to Smoother.
 */
#include "dsp/level.h"

#include "dsp/smoother.h"

namespace quorvane::dsp {

float time_coefficient_ms(double ms, double rate) noexcept { return Smoother::coefficient_for(ms / 1000.0, rate); }

}  // namespace quorvane::dsp
