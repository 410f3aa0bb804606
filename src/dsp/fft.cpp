#include "dsp/fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>

namespace quorvane::dsp::fft {
namespace {

std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

// Plans live for the whole process: they are few (one per size) and small.
// Their arrays only served planning; execution passes the caller's buffers,
// which fftwf_malloc aligns like these.
fftwf_plan plan_for(std::size_t n) {
    const std::lock_guard lock(planner_lock());
    static std::map<std::size_t, fftwf_plan> plans;
    if (const auto it = plans.find(n); it != plans.end()) return it->second;
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    if (!in || !out) {
        fftwf_free(in);
        fftwf_free(out);
        throw std::bad_alloc();
    }
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    if (!plan) throw std::bad_alloc();
    plans.emplace(n, plan);
    return plan;
}

}  // namespace

RealForward::RealForward(std::size_t n) : n_(n < 2 ? 2 : n) {
    plan_ = plan_for(n_);
    in_ = fftwf_alloc_real(n_);
    out_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n_ / 2 + 1));
    if (!in_ || !out_) {
        fftwf_free(in_);
        fftwf_free(out_);
        throw std::bad_alloc();
    }
    for (std::size_t i = 0; i < n_; ++i) in_[i] = 0.0f;
}

RealForward::~RealForward() {
    fftwf_free(in_);
    fftwf_free(out_);
}

std::span<const std::complex<float>> RealForward::execute() noexcept {
    // std::complex<float> has fftwf_complex's layout (two floats, real first).
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan_), in_, reinterpret_cast<fftwf_complex*>(out_));
    return {out_, n_ / 2 + 1};
}

}  // namespace quorvane::dsp::fft
