// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/analysis.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "measure/fft.h"

namespace quorvex::measure {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// A sample at or above this magnitude is at full scale (a 16-bit converter's
// largest value is 0.99997); two in a row are a clip.
constexpr double kClipLevel = 0.999;
// The deconvolved peak must stand this far above the median level of the
// deconvolution: white noise alone reaches about 15 dB over a million lags.
constexpr double kMinPeakToBackgroundDb = 30;
// Drift below this is reported but not corrected: a system that is not
// minimum-phase reads a few ppm of drift where there is none (a short FIR
// with zeros outside the unit circle reads 3.4 ppm).
constexpr double kMinCorrectedDriftPpm = 5;
// Drift beyond this is not a clock: it is refused as a wrong recording.
constexpr double kMaxDriftPpm = 5000;
// ... nor when it lies within this many standard errors of none.
constexpr double kDriftStandardErrors = 3;
// The drift is taken out with libsamplerate's middle converter: flat to 90 %
// of half the rate and 121 dB clean, which the filter checks pass at 200 ppm,
// at a quarter of the best converter's time (50 ms instead of 200 for a 5 s
// sweep at 48 kHz).
constexpr int kDriftConverter = SRC_SINC_MEDIUM_QUALITY;
// Silence read for the noise floor stops this short of the sweep, for a
// system that answers a little early (a linear-phase filter's pre-ringing).
constexpr double kNoiseMarginSeconds = 0.005;
constexpr std::size_t kMinNoiseSamples = 1024;
constexpr double kNoiseFloorDbFloor = -300;
// Outside the sweep's band the inverse sweep's gain is held to this many
// times (40 dB) its gain at the band's nearer edge. Tighter, the band's top
// edge rings for longer: at 10 the stimulus's own impulse reads 119 dB of
// peak to noise instead of 140.
constexpr double kMaxGainOverEdge = 100;

std::string Fixed(double value, int decimals) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << value;
    return text.str();
}

double PowerDb(double power) { return power > 0 ? 10 * std::log10(power) : kNoiseFloorDbFloor; }

// Raised-cosine rise from 0 to 1 as `x` goes from 0 to 1.
double Rise(double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    return 0.5 - 0.5 * std::cos(kPi * x);
}

// One buffer resampled by `ratio` (output rate over input rate) in one call,
// with one of libsamplerate's converters.
Result<std::vector<float>> Resample(std::span<const float> in, double ratio, int converter) {
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 64);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    const int err = src_simple(&data, converter, 1);
    if (err != 0) {
        return Error{Status::bad_parameters, std::string("The recording could not be resampled: ") + src_strerror(err)};
    }
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

// Runs of at least two samples at full scale, or any sample beyond it.
std::optional<Error> FindClipping(std::span<const float> x, double rate) {
    std::size_t clipped = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double a = std::fabs(static_cast<double>(x[i]));
        const bool full = a >= kClipLevel;
        const bool run = full && ((i > 0 && std::fabs(x[i - 1]) >= kClipLevel) ||
                                  (i + 1 < x.size() && std::fabs(x[i + 1]) >= kClipLevel));
        if (a > 1.0 || run) {
            if (clipped == 0) first = i;
            last = i;
            ++clipped;
            worst = std::max(worst, a);
        }
    }
    if (clipped == 0) return std::nullopt;
    std::string text = "The recording clips: " + std::to_string(clipped) + " sample" + (clipped == 1 ? "" : "s") +
                       " at full scale between " + Fixed(static_cast<double>(first) / rate, 3) + " s and " +
                       Fixed(static_cast<double>(last) / rate, 3) + " s (" +
                       Fixed(100.0 * static_cast<double>(clipped) / static_cast<double>(x.size()), 2) +
                       " % of it";
    if (worst > 1.0) text += ", peaks " + Fixed(20 * std::log10(worst), 1) + " dB over full scale";
    text += "); lower the playback or recording level and record again";
    return Error{Status::clipped, text};
}

// The analysis of one recording against one stimulus: the regularised
// inverse of the sweep, the deconvolution buffer and the windows read from
// it.
class Analysis {
public:
    Analysis(const Stimulus& stimulus, std::size_t max_recording)
        : s_(stimulus),
          fs_(stimulus.params.rate),
          sweep_(stimulus.sweep_samples),
          big_(RealFft::FastSize(max_recording + stimulus.sweep_samples), /*in_place=*/true) {
        MakeInverse();
    }

    std::size_t size() const { return big_.size(); }
    // The longest recording it deconvolves without wrapping around.
    std::size_t room() const { return big_.size() - sweep_; }

    // The recording correlated with the inverse sweep: lag n holds the
    // response to a sweep starting at sample n of the recording (negative
    // lags at the end of the buffer).
    void Deconvolve(std::span<const float> x) {
        double* t = big_.time();
        const std::size_t n = std::min(x.size(), big_.size());
        for (std::size_t i = 0; i < n; ++i) t[i] = x[i];
        std::fill(t + n, t + big_.size(), 0.0);
        big_.Forward();
        Complex* f = big_.freq();
        for (std::size_t k = 0; k < big_.bins(); ++k) f[k] *= Complex(inverse_[k]);
        big_.Inverse();
    }

    double At(std::int64_t lag) const {
        const auto n = static_cast<std::int64_t>(big_.size());
        return const_cast<RealFft&>(big_).time()[((lag % n) + n) % n];
    }

    // The lag of the largest magnitude (negative lags count back from the
    // end) and how far it stands over the median magnitude, in dB.
    std::pair<std::int64_t, double> Peak(std::size_t recording) {
        const double* t = big_.time();
        const std::size_t n = big_.size();
        std::size_t best = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (std::fabs(t[i]) > std::fabs(t[best])) best = i;
        }
        // The median over a sample of the lags is enough for a background.
        std::vector<double> sample;
        const std::size_t step = std::max<std::size_t>(1, n / 65536);
        sample.reserve(n / step + 1);
        for (std::size_t i = 0; i < n; i += step) sample.push_back(std::fabs(t[i]));
        std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2), sample.end());
        const double median = sample[sample.size() / 2];
        const double ratio = median > 0 ? 20 * std::log10(std::fabs(t[best]) / (1.4826 * median))
                                        : std::numeric_limits<double>::infinity();
        auto lag = static_cast<std::int64_t>(best);
        if (best >= recording) lag -= static_cast<std::int64_t>(n);
        return {lag, ratio};
    }

    // Power of the sweep's spectrum averaged over [lo, hi] Hz (at least one
    // block of prefix_stride_ bins), in the deconvolution's DFT units.
    double SweepPower(double lo, double hi) const {
        const std::size_t bins = big_.bins();
        const std::size_t blocks = sweep_power_prefix_.size() - 1;
        const double block_hz = fs_ / static_cast<double>(big_.size()) * static_cast<double>(prefix_stride_);
        auto block = [&](double f) {
            return std::min<std::size_t>(static_cast<std::size_t>(std::max(0.0, std::round(f / block_hz))), blocks - 1);
        };
        const std::size_t a = block(lo);
        const std::size_t b = std::max(a + 1, block(hi) + 1);
        const std::size_t count = std::min(b * prefix_stride_, bins) - a * prefix_stride_;
        return (sweep_power_prefix_[b] - sweep_power_prefix_[a]) / static_cast<double>(count);
    }

    static double BandMean(const std::vector<double>& prefix, std::size_t fft_size, double lo, double hi, double fs) {
        const std::size_t bins = prefix.size() - 1;
        auto bin = [&](double f) {
            return std::clamp<std::size_t>(static_cast<std::size_t>(std::llround(f * static_cast<double>(fft_size) / fs)), 0,
                                           bins - 1);
        };
        const std::size_t a = bin(lo);
        const std::size_t b = std::max(a + 1, bin(hi) + 1);
        return (prefix[std::min(b, bins)] - prefix[a]) / static_cast<double>(std::min(b, bins) - a);
    }

private:
    // Müller and Massarani, "Transfer-function measurement with sweeps"
    // (JAES 2001), regularised division: X^-1 = X* / (|X|^2 + e(f)), with
    // e tiny over the sweep's band and as large as the sweep's strongest bin
    // an octave outside it, rising between in log frequency, so that nothing
    // far outside the band is amplified. Just outside the band, where the
    // sweep's spectrum falls away faster than e rises, the inverse's gain is
    // also held to kMaxGainOverEdge times its gain at the nearer edge:
    // without that, whatever the recording holds between the band's top and
    // half the rate (noise, a clipping system's upper harmonics folded back)
    // is raised by up to 100 dB and can outweigh the response itself. Farina
    // (AES preprint 5093, 2000) builds the same inverse as the time-reversed
    // sweep.
    void MakeInverse() {
        double* t = big_.time();
        const std::vector<float>& samples = s_.samples;
        for (std::size_t i = 0; i < sweep_; ++i) t[i] = samples[s_.lead_in_samples + i];
        std::fill(t + sweep_, t + big_.size(), 0.0);
        big_.Forward();
        const Complex* x = big_.freq();
        const std::size_t bins = big_.bins();
        // The band means need no finer steps than a twentieth of a hertz:
        // a long sweep's prefix sums are kept per block of bins.
        prefix_stride_ = std::max<std::size_t>(1, static_cast<std::size_t>(0.05 * static_cast<double>(big_.size()) / fs_));
        const std::size_t blocks = (bins + prefix_stride_ - 1) / prefix_stride_;
        sweep_power_prefix_.assign(blocks + 1, 0.0);
        double max_power = 0;
        for (std::size_t k = 0; k < bins; ++k) {
            max_power = std::max(max_power, std::norm(x[k]));
            sweep_power_prefix_[k / prefix_stride_ + 1] += std::norm(x[k]);
        }
        for (std::size_t j = 0; j < blocks; ++j) sweep_power_prefix_[j + 1] += sweep_power_prefix_[j];
        const double f1 = s_.params.f_start, f2 = s_.params.f_end;
        // The sweep's power just inside each edge, clear of the fades.
        const double edge_lo = SweepPower(f1 * std::exp2(kFadeInOctaves), f1 * std::exp2(kFadeInOctaves + 1.0 / 6));
        const double edge_hi = SweepPower(f2 * std::exp2(-kFadeOutOctaves - 1.0 / 12), f2 * std::exp2(-kFadeOutOctaves));
        const double inside = 1e-10 * max_power;
        const double outside = max_power;
        const double lo = std::log2(f1);
        const double hi = std::log2(f2);
        inverse_.resize(bins);
        // Bins inside the band take the plain division; only the few
        // outside it pay for the logarithms.
        const double bin_hz = fs_ / static_cast<double>(big_.size());
        for (std::size_t k = 0; k < bins; ++k) {
            const double f = static_cast<double>(k) * bin_hz;
            if (f >= f1 && f <= f2) {
                inverse_[k] = std::complex<float>(std::conj(x[k]) / (std::norm(x[k]) + inside));
                continue;
            }
            const double octaves_out = f > 0 ? std::max({0.0, lo - std::log2(f), std::log2(f) - hi}) : 1.0;
            // |X| / (|X|^2 + e) held to kMaxGainOverEdge / sqrt(edge).
            const double edge = f < f1 ? edge_lo : edge_hi;
            const double magnitude = std::abs(x[k]);
            const double e = std::max(inside * std::pow(outside / inside, Rise(octaves_out)),
                                      magnitude * std::sqrt(edge) / kMaxGainOverEdge - magnitude * magnitude);
            inverse_[k] = std::complex<float>(std::conj(x[k]) / (std::norm(x[k]) + e));
        }
    }

    const Stimulus& s_;
    double fs_;
    std::size_t sweep_;
    RealFft big_;
    // Single precision: its rounding (one part in 10^7) lies far under
    // anything measured, and a long sweep's inverse takes half the memory.
    std::vector<std::complex<float>> inverse_;
    std::vector<double> sweep_power_prefix_;  // per block of prefix_stride_ bins
    std::size_t prefix_stride_ = 1;
};

// A stretch of digital silence inside the sweep, `from` to `from + length`
// samples of the recording, with the sweep heard on both sides of it: no
// system and no noise makes that, a recorder or server that lost data and
// filled in zeros does (a sound server's missed cycle, say). A level below
// the least 16-bit step on either side is left alone: a quiet recording of
// a sweep through a system that damps its ends rounds to zero there.
std::optional<Error> FindDropout(std::span<const float> x, double rate, double from, double length) {
    constexpr std::size_t kMinRun = 64;       // the shortest run refused
    constexpr double kHeard = 1.0 / 32768;    // a 16-bit converter's least step
    const std::size_t begin = static_cast<std::size_t>(std::max(0.0, from));
    const std::size_t end = std::min(x.size(), static_cast<std::size_t>(std::max(0.0, from + length)));
    const auto loud = [&](std::size_t a, std::size_t b) {
        return std::any_of(x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b),
                           [](float v) { return std::fabs(v) >= kHeard; });
    };
    for (std::size_t i = begin; i < end;) {
        if (x[i] != 0.0f) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && x[j] == 0.0f) ++j;
        const std::size_t run = j - i;
        if (run >= kMinRun && j < end && loud(i >= run ? i - run : 0, i) && loud(j, std::min(end, j + run))) {
            const std::string found = std::to_string(run) + " samples of digital silence at " +
                                      Fixed(static_cast<double>(i) / rate, 3) + " s, in the middle of the sweep";
            return Error{Status::dropout, "The recording has a gap: " + found + " (data lost on the way); record again", found};
        }
        i = j;
    }
    return std::nullopt;
}

// The room an analysis makes for a recording of `samples`: lengthened by
// the largest drift corrected.
std::size_t Room(std::size_t samples) { return samples + samples / 100 + 16; }

// The linear response's window around the deconvolution's peak: `pre`
// samples before it (half the gap to the second harmonic's response, at most
// 0.1 s), `post` after it (the tail, at least 0.1 s), and the transform's
// size for its spectrum.
struct WindowLengths {
    explicit WindowLengths(const Stimulus& stimulus) {
        const double fs = stimulus.params.rate;
        const auto gap2 = static_cast<std::int64_t>(std::floor(stimulus.sweep_constant * std::numbers::ln2 * fs));
        pre = std::min<std::int64_t>(gap2 / 2, static_cast<std::int64_t>(0.1 * fs));
        post = std::max<std::int64_t>(static_cast<std::int64_t>(stimulus.tail_samples), static_cast<std::int64_t>(0.1 * fs));
        spectrum = RealFft::FastSize(2 * static_cast<std::size_t>(pre + post));
    }
    std::int64_t pre = 0, post = 0;
    std::size_t spectrum = 0;
};

// A window of the deconvolution copied out, tapered at both ends, and its
// spectrum.
struct Window {
    std::int64_t start = 0;       // lag of its first sample
    std::vector<double> samples;  // tapered
    double energy = 0;            // sum of the squared taper
};

Window Cut(const Analysis& a, std::int64_t start, std::int64_t length, std::int64_t fade_in, std::int64_t fade_out) {
    Window w;
    w.start = start;
    w.samples.resize(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        double g = 1;
        if (i < fade_in) g *= Rise((static_cast<double>(i) + 0.5) / static_cast<double>(fade_in));
        if (length - i <= fade_out) g *= Rise((static_cast<double>(length - i) - 0.5) / static_cast<double>(fade_out));
        w.samples[static_cast<std::size_t>(i)] = g * a.At(start + i);
        w.energy += g * g;
    }
    return w;
}

void Spectrum(RealFft& fft, const Window& w, std::vector<Complex>& out) {
    double* t = fft.time();
    const std::size_t n = std::min(w.samples.size(), fft.size());
    std::copy_n(w.samples.begin(), n, t);
    std::fill(t + n, t + fft.size(), 0.0);
    fft.Forward();
    out.assign(fft.freq(), fft.freq() + fft.bins());
}

// Linear interpolation of a spectrum at `f` Hz.
Complex SpectrumAt(const std::vector<Complex>& g, std::size_t fft_size, double fs, double f) {
    const double pos = f * static_cast<double>(fft_size) / fs;
    const auto k = std::min(static_cast<std::size_t>(pos), g.size() - 2);
    const double frac = pos - static_cast<double>(k);
    return g[k] * (1 - frac) + g[k + 1] * frac;
}

// The peak of the band-limited signal whose spectrum is `g` (of a window of
// `fft_size` samples), near sample `near`: Newton's method on the
// derivative of its Fourier series.
double FractionalPeak(const std::vector<Complex>& g, std::size_t fft_size, std::size_t near, const Window& w) {
    const double n = static_cast<double>(fft_size);
    // First guess: the parabola through the three samples around the peak.
    double t = static_cast<double>(near);
    if (near > 0 && near + 1 < w.samples.size()) {
        const double y0 = w.samples[near - 1], y1 = w.samples[near], y2 = w.samples[near + 1];
        const double den = y0 - 2 * y1 + y2;
        if (den != 0) t += std::clamp(0.5 * (y0 - y2) / den, -0.5, 0.5);
    }
    for (int iteration = 0; iteration < 12; ++iteration) {
        double d1 = 0, d2 = 0;
        for (std::size_t k = 1; k < g.size(); ++k) {
            const double w0 = 2 * kPi * static_cast<double>(k) / n;
            const double weight = (k == g.size() - 1 && fft_size % 2 == 0) ? 1.0 : 2.0;
            const Complex e = g[k] * std::polar(1.0, w0 * t);
            d1 += weight * -w0 * e.imag();
            d2 += weight * -w0 * w0 * e.real();
        }
        if (d2 == 0) break;
        const double step = std::clamp(-d1 / d2, -0.5, 0.5);
        t += step;
        if (std::fabs(step) < 1e-9) break;
    }
    return t;
}

// Theil and Sen's slope: the median of the slopes between every two points.
double RobustSlope(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> slopes;
    for (std::size_t i = 0; i < x.size(); ++i) {
        for (std::size_t j = i + 1; j < x.size(); ++j) {
            if (x[j] != x[i]) slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
        }
    }
    if (slopes.empty()) return 0;
    std::nth_element(slopes.begin(), slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2), slopes.end());
    return slopes[slopes.size() / 2];
}

struct DriftFit {
    double slope = 0;
    // The slope's standard error from the fit's residuals; NaN when too
    // few points were fitted to tell.
    double standard_error = std::numeric_limits<double>::quiet_NaN();
};

// Least squares of tau = a + e x + b (f_end / 4 / f)^2 + c (f / f_end)^2,
// returning e: besides the drift's line, the tails that a mismatch of the
// minimum phase at either end of the band leaves (a section's group delay
// falls as 1/f^2 above it and rises as f^2 below it). The standard error
// is sqrt(RSS / (n - 4) * (M^-1)_ee), M the normal matrix.
DriftFit FitDrift(const std::vector<double>& x, const std::vector<double>& tau, const std::vector<double>& f, double f_end) {
    constexpr int kTerms = 4;
    if (x.size() < kTerms + 2) return {RobustSlope(x, tau)};
    // The normal matrix, then two right-hand sides: the data, and the unit
    // vector of e (which turns into M^-1's column of e).
    double m[kTerms][kTerms + 2] = {};
    auto basis_at = [&](std::size_t i, double (&basis)[kTerms]) {
        const double lo = f_end / 4 / f[i];
        const double hi = f[i] / f_end;
        basis[0] = 1;
        basis[1] = x[i];
        basis[2] = lo * lo;
        basis[3] = hi * hi;
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
        double basis[kTerms];
        basis_at(i, basis);
        for (int r = 0; r < kTerms; ++r) {
            for (int c = 0; c < kTerms; ++c) m[r][c] += basis[r] * basis[c];
            m[r][kTerms] += basis[r] * tau[i];
        }
    }
    m[1][kTerms + 1] = 1;
    // Gauss-Jordan elimination with partial pivoting.
    for (int c = 0; c < kTerms; ++c) {
        int pivot = c;
        for (int r = c + 1; r < kTerms; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        }
        for (int k = 0; k <= kTerms + 1; ++k) std::swap(m[c][k], m[pivot][k]);
        if (m[c][c] == 0) return {RobustSlope(x, tau)};
        for (int r = 0; r < kTerms; ++r) {
            if (r == c) continue;
            const double q = m[r][c] / m[c][c];
            for (int k = c; k <= kTerms + 1; ++k) m[r][k] -= q * m[c][k];
        }
    }
    double coefficient[kTerms];
    for (int r = 0; r < kTerms; ++r) coefficient[r] = m[r][kTerms] / m[r][r];
    double rss = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double basis[kTerms];
        basis_at(i, basis);
        double fitted = 0;
        for (int r = 0; r < kTerms; ++r) fitted += coefficient[r] * basis[r];
        rss += (tau[i] - fitted) * (tau[i] - fitted);
    }
    const double inverse_ee = m[1][kTerms + 1] / m[1][1];
    const double variance = rss / static_cast<double>(x.size() - kTerms) * inverse_ee;
    return {coefficient[1], std::sqrt(std::max(0.0, variance))};
}

// The minimum phase belonging to the magnitude of `g` over the sweep's band,
// continued beyond it along the slope (in log magnitude against log
// frequency) of its last third of an octave: the imaginary part of the
// spectrum of the folded real cepstrum (Oppenheim and Schafer,
// "Discrete-time signal processing", homomorphic deconvolution).
std::vector<double> MinimumPhase(RealFft& fft, const std::vector<Complex>& g, double fs, const Stimulus& s) {
    const double n = static_cast<double>(fft.size());
    const auto bin = [&](double f) { return std::min(g.size() - 1, static_cast<std::size_t>(std::llround(f * n / fs))); };
    const auto freq = [&](std::size_t k) { return (k == 0 ? 0.5 : static_cast<double>(k)) * fs / n; };
    const auto level = [&](std::size_t k) { return std::log(std::max(std::abs(g[k]), 1e-300)); };
    const std::size_t lo = bin(s.params.f_start * std::exp2(kFadeInOctaves));
    const std::size_t lo2 = bin(s.params.f_start * std::exp2(kFadeInOctaves + 1.0 / 3));
    const std::size_t hi = bin(s.params.f_end * std::exp2(-kFadeOutOctaves));
    const std::size_t hi2 = bin(s.params.f_end * std::exp2(-kFadeOutOctaves - 1.0 / 3));
    const double slope_lo = (level(lo2) - level(lo)) / std::log(freq(lo2) / freq(lo));
    const double slope_hi = (level(hi) - level(hi2)) / std::log(freq(hi) / freq(hi2));
    // A slope continued to 0 Hz is stopped 200 dB down.
    const double floor = level(lo) - std::log(1e10);
    Complex* f = fft.freq();
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        double v = 0;
        if (k < lo) {
            v = std::max(floor, level(lo) + slope_lo * std::log(freq(k) / freq(lo)));
        } else if (k > hi) {
            v = std::max(floor, level(hi) + slope_hi * std::log(freq(k) / freq(hi)));
        } else {
            v = level(k);
        }
        f[k] = v;
    }
    fft.Inverse();
    double* c = fft.time();
    const std::size_t half = fft.size() / 2;
    for (std::size_t i = 1; i < fft.size(); ++i) {
        if (i < half || (i == half && fft.size() % 2 == 1)) {
            c[i] *= 2;
        } else if (i > half) {
            c[i] = 0;
        }
    }
    fft.Forward();
    std::vector<double> phase(fft.bins());
    for (std::size_t k = 0; k < fft.bins(); ++k) phase[k] = fft.freq()[k].imag();
    return phase;
}

// The clock drift read from the linear response's spectrum `g` (a window
// whose sample `peak` is the response's peak). A recorder whose clock runs
// fast by e makes the exponential sweep's frequency f arrive later by
// e * L * ln(f / f1) plus a constant: the excess group delay (the system's
// minimum phase taken out) of each third of an octave, against
// L ln(f / f1), has slope e. What remains of the system's own excess delay,
// confined to part of the band, is passed over by the robust fit; an excess
// delay growing with ln(f) over the whole band cannot be told from drift.
DriftFit EstimateDrift(RealFft& fft, const std::vector<Complex>& g, double fs, std::size_t peak, const Stimulus& s) {
    const std::size_t fft_size = fft.size();
    const std::vector<double> minimum = MinimumPhase(fft, g, fs, s);
    const double f1 = s.params.f_start;
    const double L = s.sweep_constant;
    std::vector<double> x, tau, centre;
    // The bands of the upper two thirds of the sweep (in log frequency): the
    // system's features below, and the sweep's own start, leave them be.
    const double from = std::max(2 * f1, f1 * std::cbrt(s.params.f_end / f1));
    for (double fa = from; fa * std::cbrt(2.0) <= s.params.f_end / 2 * 1.0001; fa *= std::cbrt(2.0)) {
        const double fb = fa * std::cbrt(2.0);
        const auto ka = static_cast<std::size_t>(std::ceil(fa * static_cast<double>(fft_size) / fs));
        const auto kb = std::min(g.size() - 1, static_cast<std::size_t>(std::floor(fb * static_cast<double>(fft_size) / fs)));
        if (kb < ka + 2) continue;
        // Least-squares slope of the unwrapped excess phase, with the peak's
        // whole-sample delay taken out first.
        double prev = 0, unwrapped = 0;
        double sf = 0, sp = 0, sff = 0, sfp = 0, sx = 0;
        const double count = static_cast<double>(kb - ka + 1);
        for (std::size_t k = ka; k <= kb; ++k) {
            const double w0 = 2 * kPi * static_cast<double>(k) / static_cast<double>(fft_size);
            const double phase = std::arg(g[k] * std::polar(1.0, w0 * static_cast<double>(peak) - minimum[k]));
            if (k == ka) {
                unwrapped = phase;
            } else {
                unwrapped += std::remainder(phase - prev, 2 * kPi);
            }
            prev = phase;
            const double f = static_cast<double>(k) * fs / static_cast<double>(fft_size);
            sf += f;
            sp += unwrapped;
            sff += f * f;
            sfp += f * unwrapped;
            sx += L * std::log(f / f1);
        }
        const double slope = (count * sfp - sf * sp) / (count * sff - sf * sf);
        x.push_back(sx / count);
        tau.push_back(-slope / (2 * kPi));
        centre.push_back(std::sqrt(fa * fb));
    }
    const DriftFit fit = FitDrift(x, tau, centre, s.params.f_end);
    return {fit.slope * 1e6, fit.standard_error * 1e6};
}

}  // namespace

struct PreparedAnalysis::Parts {
    Parts(const Stimulus& s, std::size_t max_recording)
        : stimulus(s), analysis(s, Room(max_recording)), small(WindowLengths(s).spectrum) {}
    const Stimulus& stimulus;
    Analysis analysis;
    RealFft small;
};

PreparedAnalysis::PreparedAnalysis(const Stimulus& stimulus, std::size_t max_recording)
    : parts_(std::make_unique<Parts>(stimulus, max_recording)) {}

PreparedAnalysis::~PreparedAnalysis() = default;

Result<Response> Analyze(std::span<const float> recording, double recording_rate, const Stimulus& stimulus,
                         const AnalysisOptions& options) {
    const StimulusParams& p = stimulus.params;
    const double fs = p.rate;
    if (options.points_per_octave < 96 || options.points_per_octave > 480) {
        return Error{Status::bad_parameters, "Points per octave must be 96 to 480, not " +
                                                 std::to_string(options.points_per_octave)};
    }
    if (stimulus.sweep_samples == 0 || stimulus.samples.size() != stimulus.lead_in_samples + stimulus.sweep_samples +
                                                                     stimulus.tail_samples) {
        return Error{Status::bad_parameters, "The stimulus is empty"};
    }
    if (!(recording_rate > 0) || !std::isfinite(recording_rate)) {
        return Error{Status::bad_parameters, "The recording's sample rate " + Fixed(recording_rate, 0) + " Hz is not usable"};
    }
    if (recording.empty()) return Error{Status::no_stimulus, "The recording is empty"};

    try {
        // Clipping is looked for in the recording as it was made.
        if (auto clip = FindClipping(recording, recording_rate)) return *clip;
        double peak = 0;
        for (float v : recording) peak = std::max(peak, std::fabs(static_cast<double>(v)));
        if (peak == 0) return Error{Status::no_stimulus, "The recording is silent: it does not hold the stimulus"};

        Response r;
        r.rate = fs;
        r.peak_dbfs = 20 * std::log10(peak);

        std::vector<float> owned;
        std::span<const float> x = recording;
        if (recording_rate != fs) {
            if (!options.resample_other_rate) {
                return Error{Status::wrong_rate, "The recording's sample rate is " + Fixed(recording_rate, 0) +
                                                     " Hz and the stimulus's " + Fixed(fs, 0) +
                                                     " Hz; the recording was refused, not resampled: record at " +
                                                     Fixed(fs, 0) + " Hz or ask for resampling"};
            }
            auto resampled = Resample(recording, fs / recording_rate, SRC_SINC_BEST_QUALITY);
            if (!resampled.ok()) return resampled.error();
            owned = std::move(resampled).value();
            x = owned;
            r.resampled_from_rate = recording_rate;
        }

        const std::size_t sweep = stimulus.sweep_samples;
        const double L = stimulus.sweep_constant;
        const WindowLengths lengths(stimulus);
        const std::int64_t pre = lengths.pre, post = lengths.post;
        const std::size_t spectrum_size = lengths.spectrum;
        // The prepared analysis where the recording fits it, else one of
        // its own.
        const std::size_t room = Room(x.size());
        std::optional<Analysis> own_analysis;
        std::optional<RealFft> own_small;
        PreparedAnalysis* prepared = options.prepared;
        const bool fits = prepared && &prepared->parts().stimulus == &stimulus && prepared->parts().analysis.room() >= room;
        Analysis& a = fits ? prepared->parts().analysis : own_analysis.emplace(stimulus, room);
        RealFft& small = fits ? prepared->parts().small : own_small.emplace(spectrum_size);
        std::vector<Complex> g;

        auto locate = [&](std::span<const float> y) -> Result<std::int64_t> {
            a.Deconvolve(y);
            const auto [lag, ratio] = a.Peak(y.size());
            if (ratio < kMinPeakToBackgroundDb) {
                return Error{Status::no_stimulus, "The recording does not hold the stimulus (its best match stands " +
                                                      Fixed(ratio, 1) + " dB over the background, at least " +
                                                      Fixed(kMinPeakToBackgroundDb, 0) + " dB are needed)"};
            }
            return lag;
        };
        auto linear_window = [&](std::int64_t lag) { return Cut(a, lag - pre, pre + post, pre / 2, post / 5); };

        auto located = locate(x);
        if (!located.ok()) return located.error();
        std::int64_t lag = located.value();

        // The sweep must lie whole in the recording: checked before the
        // drift is read, which a part of a sweep misreads by thousands of
        // ppm, and again after the drift is taken out.
        auto whole = [&](std::int64_t at) -> std::optional<Error> {
            if (at < 0) {
                return Error{Status::incomplete, "The recording begins " + Fixed(-static_cast<double>(at) / fs, 3) +
                                                      " s after the sweep did: start recording before playing"};
            }
            if (static_cast<std::size_t>(at) + sweep > x.size() + static_cast<std::size_t>(fs * 0.001)) {
                return Error{Status::incomplete,
                             "The recording ends " +
                                 Fixed(static_cast<double>(static_cast<std::size_t>(at) + sweep - x.size()) / fs, 3) +
                                 " s before the sweep does: keep recording until the stimulus has ended"};
            }
            return std::nullopt;
        };
        if (auto cut = whole(lag)) return *cut;
        if (auto lost = FindDropout(recording, recording_rate, static_cast<double>(lag) * recording_rate / fs,
                                    static_cast<double>(sweep) * recording_rate / fs)) {
            return *lost;
        }

        // Drift: measured on the first deconvolution, corrected by
        // resampling the recording, then everything is read again.
        {
            const Window w = linear_window(lag);
            Spectrum(small, w, g);
            const DriftFit drift = EstimateDrift(small, g, fs, static_cast<std::size_t>(pre), stimulus);
            r.drift_ppm = drift.slope;
            r.drift_uncertainty_ppm = drift.standard_error;
        }
        if (!std::isfinite(r.drift_ppm) || std::fabs(r.drift_ppm) > kMaxDriftPpm) {
            return Error{Status::wrong_speed, "The recording does not hold the stimulus played at its rate (the sweep "
                                              "it holds runs " + Fixed(r.drift_ppm, 0) + " ppm off)"};
        }
        // A drift within three of its standard errors of none is the
        // recording's noise (a 2 s sweep 25 dB over white noise reads up to
        // 30 ppm): it is reported, and neither corrected nor used to place
        // the stimulus.
        const bool drift_found = std::fabs(r.drift_ppm) >= kMinCorrectedDriftPpm &&
                                 !(std::fabs(r.drift_ppm) < kDriftStandardErrors * r.drift_uncertainty_ppm);
        const double stretch = drift_found ? 1 + r.drift_ppm * 1e-6 : 1.0;
        if (drift_found && options.correct_drift) {
            auto corrected = Resample(x, 1 / stretch, kDriftConverter);
            if (!corrected.ok()) return corrected.error();
            owned = std::move(corrected).value();
            x = owned;
            located = locate(x);
            if (!located.ok()) return located.error();
            lag = located.value();
            if (auto cut = whole(lag)) return *cut;
        }

        // The linear response, its exact peak and transfer function.
        const Window w1 = linear_window(lag);
        Spectrum(small, w1, g);
        const double t_peak = FractionalPeak(g, spectrum_size, static_cast<std::size_t>(pre), w1);
        const double sweep_start = static_cast<double>(w1.start) + t_peak;  // in the (corrected) recording
        r.delay_samples = (sweep_start - static_cast<double>(stimulus.lead_in_samples)) * stretch;
        r.impulse.resize(w1.samples.size());
        std::transform(w1.samples.begin(), w1.samples.end(), r.impulse.begin(), [](double v) { return static_cast<float>(v); });
        r.impulse_start_seconds = -t_peak / fs;
        r.window_seconds = w1.energy / fs;

        // Delay removed: t = 0 moved to the exact peak.
        for (std::size_t k = 0; k < g.size(); ++k) {
            g[k] *= std::polar(1.0, 2 * kPi * static_cast<double>(k) * t_peak / static_cast<double>(spectrum_size));
        }
        std::vector<double> grid;
        for (int i = 0;; ++i) {
            const double f = p.f_start * std::exp2(static_cast<double>(i) / options.points_per_octave);
            if (f > p.f_end * (1 + 1e-12)) break;
            grid.push_back(f);
        }
        r.points.resize(grid.size());
        double unwrapped = 0, prev = 0;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            const Complex h = SpectrumAt(g, spectrum_size, fs, grid[i]);
            const double phase = std::arg(h);
            unwrapped = i == 0 ? phase : unwrapped + std::remainder(phase - prev, 2 * kPi);
            prev = phase;
            r.points[i] = {grid[i], 20 * std::log10(std::abs(h)), unwrapped * 180 / kPi, 0};
        }
        for (std::size_t i = 0; i < grid.size() && grid.size() > 1; ++i) {
            const std::size_t lo = i == 0 ? 0 : i - 1;
            const std::size_t hi = i + 1 == grid.size() ? i : i + 1;
            r.points[i].group_delay_s = -(r.points[hi].phase_deg - r.points[lo].phase_deg) / 360 / (grid[hi] - grid[lo]);
        }

        // Harmonic k lies L ln(k) before the linear response (Farina 2000;
        // exactly, phase included, for the synchronised sweep of Novák et
        // al. 2015). Each is cut from 30 % of the way back to the next one up
        // (at most 0.1 s) to where the one below begins. Its spectrum at k f
        // over the linear one at f is harmonic k's amplitude relative to the
        // fundamental's, the sweep's spectrum having the same level at every
        // frequency it passes (Novák et al. 2015).
        std::vector<Complex> linear(g.size());
        for (std::size_t k = 0; k < g.size(); ++k) linear[k] = g[k];
        std::array<std::vector<double>, 4> harmonic_mag;
        double start_above = static_cast<double>(w1.start);
        for (int k = 2; k <= 5; ++k) {
            const double at = sweep_start - L * std::log(static_cast<double>(k)) * fs;
            const double next = sweep_start - L * std::log(static_cast<double>(k + 1)) * fs;
            const double back = std::min(0.3 * (at - next), 0.1 * fs);
            const auto start = static_cast<std::int64_t>(std::floor(at - back));
            const auto length = static_cast<std::int64_t>(std::floor(start_above)) - start;
            start_above = static_cast<double>(start);
            if (length < 8) break;
            const Window wk = Cut(a, start, length, std::max<std::int64_t>(1, (static_cast<std::int64_t>(at) - start) / 2),
                                  std::max<std::int64_t>(1, length / 5));
            std::vector<Complex> gk;
            Spectrum(small, wk, gk);
            auto& mags = harmonic_mag[static_cast<std::size_t>(k - 2)];
            mags.resize(grid.size(), std::numeric_limits<double>::quiet_NaN());
            for (std::size_t i = 0; i < grid.size(); ++i) {
                const double fk = k * grid[i];
                if (fk > p.f_end * (1 + 1e-12) || fk >= fs / 2) break;
                mags[i] = std::abs(SpectrumAt(gk, spectrum_size, fs, fk)) / std::abs(SpectrumAt(linear, spectrum_size, fs, grid[i]));
            }
        }
        for (std::size_t i = 0; i < grid.size() && 2 * grid[i] <= p.f_end * (1 + 1e-12) && 2 * grid[i] < fs / 2; ++i) {
            DistortionPoint d;
            d.freq_hz = grid[i];
            double sum = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const double m = harmonic_mag[k].empty() ? std::numeric_limits<double>::quiet_NaN() : harmonic_mag[k][i];
                d.harmonic_db[k] = std::isnan(m) ? m : 20 * std::log10(std::max(m, 1e-15));
                if (!std::isnan(m)) sum += m * m;
            }
            d.thd_percent = 100 * std::sqrt(sum);
            r.distortion.push_back(d);
        }

        // The noise: silence before the sweep, or failing that after the
        // tail, in the (corrected) recording.
        const auto margin = static_cast<std::size_t>(kNoiseMarginSeconds * fs);
        const auto sweep_begin = static_cast<std::size_t>(std::max(0.0, std::floor(sweep_start)));
        std::size_t noise_from = 0, noise_to = 0;
        if (sweep_begin > margin) {
            noise_to = sweep_begin - margin;
            noise_from = noise_to > stimulus.lead_in_samples ? noise_to - stimulus.lead_in_samples : 0;
        }
        if (noise_to - noise_from < kMinNoiseSamples) {
            noise_from = sweep_begin + sweep + stimulus.tail_samples;
            noise_to = std::max(noise_from, x.size());
        }
        double sweep_power = 0;
        const std::size_t sweep_end = std::min(x.size(), sweep_begin + sweep);
        for (std::size_t i = sweep_begin; i < sweep_end; ++i) sweep_power += static_cast<double>(x[i]) * x[i];
        sweep_power /= static_cast<double>(std::max<std::size_t>(1, sweep_end - sweep_begin));
        if (noise_to - noise_from < kMinNoiseSamples) {
            r.snr_db = std::numeric_limits<double>::quiet_NaN();
        } else {
            double noise_power = 0;
            for (std::size_t i = noise_from; i < noise_to; ++i) noise_power += static_cast<double>(x[i]) * x[i];
            noise_power /= static_cast<double>(noise_to - noise_from);
            r.snr_db = noise_power > 0 ? 10 * std::log10(std::max(sweep_power - noise_power, 1e-30) / noise_power)
                                       : std::numeric_limits<double>::infinity();
            if (r.snr_db < options.min_snr_db) {
                return Error{Status::too_quiet, "The recording is too quiet: the sweep stands " + Fixed(r.snr_db, 1) +
                                                    " dB over its noise, at least " + Fixed(options.min_snr_db, 0) +
                                                    " dB are needed; raise the playback or recording level"};
            }
            // Welch's average of Hann-windowed periodograms, per sample, and
            // over the sweep's spectrum: the noise's power in the response is
            // S_n(f) * window / |X(f)|^2.
            // Segments of a quarter of the silence at most, so that a short
            // lead-in still averages seven of them (one 16384-sample
            // segment of the default half second read the floor up to 5 dB
            // off at 40 Hz); at most 16384 (a resolution of 3 Hz at 48 kHz).
            std::size_t segment = 512;
            while (segment * 2 <= std::min<std::size_t>((noise_to - noise_from) / 4, 16384)) segment *= 2;
            RealFft nf(segment);
            std::vector<double> taper(segment);
            double taper_energy = 0;
            for (std::size_t i = 0; i < segment; ++i) {
                taper[i] = 0.5 - 0.5 * std::cos(2 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(segment));
                taper_energy += taper[i] * taper[i];
            }
            std::vector<double> psd(nf.bins(), 0.0);
            int segments = 0;
            for (std::size_t from = noise_from; from + segment <= noise_to; from += segment / 2, ++segments) {
                for (std::size_t i = 0; i < segment; ++i) nf.time()[i] = taper[i] * x[from + i];
                nf.Forward();
                for (std::size_t k = 0; k < nf.bins(); ++k) psd[k] += std::norm(nf.freq()[k]);
            }
            std::vector<double> prefix(psd.size() + 1, 0.0);
            for (std::size_t k = 0; k < psd.size(); ++k) {
                prefix[k + 1] = prefix[k] + psd[k] / (taper_energy * segments);
            }
            r.noise_floor.resize(grid.size());
            const double half_third = std::exp2(1.0 / 6);
            for (std::size_t i = 0; i < grid.size(); ++i) {
                const double lo = grid[i] / half_third, hi = grid[i] * half_third;
                const double noise = Analysis::BandMean(prefix, segment, lo, hi, fs);
                const double signal = a.SweepPower(lo, hi);
                r.noise_floor[i] = {grid[i], std::max(kNoiseFloorDbFloor, PowerDb(noise * w1.energy / signal))};
            }
        }
        return r;
    } catch (const std::bad_alloc&) {
        return Error{Status::no_memory, "There is not enough memory to analyse this recording"};
    }
}

}  // namespace quorvex::measure
