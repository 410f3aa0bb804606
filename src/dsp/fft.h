#pragma once
// Forward real FFTs of power-of-two sizes over FFTW (single precision). Plans
// are made once per size for the whole process, under one lock because
// FFTW's planner is not thread-safe; running a plan is, so transforms of the
// same size run in parallel, each on its own buffers.
#include <complex>
#include <cstddef>
#include <span>

namespace quorvane::dsp::fft {

// A forward, unnormalised transform of n real points into the n / 2 + 1
// bins 0 .. n / 2 of the complex spectrum, with buffers of its own. Not for
// the audio thread: making one may plan and allocates.
class RealForward {
public:
    // n is at least 2.
    explicit RealForward(std::size_t n);
    ~RealForward();
    RealForward(const RealForward&) = delete;
    RealForward& operator=(const RealForward&) = delete;

    std::size_t size() const noexcept { return n_; }
    // The n input samples; fill them before execute().
    std::span<float> input() noexcept { return {in_, n_}; }
    // Transforms input() (which may be changed by it) and gives the bins.
    std::span<const std::complex<float>> execute() noexcept;

private:
    std::size_t n_;
    float* in_ = nullptr;
    std::complex<float>* out_ = nullptr;
    void* plan_ = nullptr;
};

}  // namespace quorvane::dsp::fft
