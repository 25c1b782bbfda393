// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure_live/live.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "measure/analysis.h"
#include "output/sound_devices.h"
#include "output/mm_err_msg.h"
#include "measure_files/report.h"

namespace quorvex::measure_tool {

namespace {

std::string Named(const LiveDevice& device) {
    return "'" + device.name + "'" + (device.description.empty() ? "" : " (" + device.description + ")");
}

int DeviceFailure(const LiveOutcome& outcome, std::string& message) {
    message = outcome.message;
    return outcome.status == LiveStatus::stopped ? kLiveStopped : kLiveDeviceFailed;
}

// The analysis of `stimulus` made ready on a thread of its own while the
// stimulus plays (the owner thread only waits on the server meanwhile), for
// a recording as long as the stimulus with a second more for the input's
// start and end; a longer one is analysed without it. Null when its memory
// could not be had; no future when no thread could be had (the analysis
// then makes its own).
std::future<std::unique_ptr<measure::PreparedAnalysis>> PrepareWhilePlaying(const measure::Stimulus& stimulus) {
    try {
        return std::async(std::launch::async, [&stimulus]() -> std::unique_ptr<measure::PreparedAnalysis> {
            try {
                return std::make_unique<measure::PreparedAnalysis>(
                    stimulus, stimulus.samples.size() + static_cast<std::size_t>(stimulus.params.rate));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        });
    } catch (const std::system_error&) {
        return {};
    }
}

// Plays `stimulus`, records and analyses; 0 or the exit status, with
// `refused_for` the analysis's reason when it refused the recording.
// `prepared` is the stimulus's analysis made ready, made during this run
// when empty and kept for the next.
int OneRun(LiveMeasurement& live, const LiveRequest& request, const measure::Stimulus& stimulus, const std::string& what,
           int run_number, measure::AnalysisOptions options, std::unique_ptr<measure::PreparedAnalysis>& prepared,
           measure::Response& response, std::string& message, measure::Status& refused_for) {
    std::vector<float> recording;
    LiveProgress progress;
    if (request.progress) {
        progress = [&](double played, float peak) {
            request.progress({what, run_number, request.repeat, played, peak});
        };
    }
    std::future<std::unique_ptr<measure::PreparedAnalysis>> preparing;
    if (!prepared) preparing = PrepareWhilePlaying(stimulus);
    const LiveOutcome run = live.Run(stimulus.samples, request.channel - 1, recording, progress, request.stop);
    if (preparing.valid()) prepared = preparing.get();
    if (request.run_ended) request.run_ended();
    if (!run.ok()) return DeviceFailure(run, message);
    options.resample_other_rate = true;
    options.prepared = prepared.get();
    // A monitor runs on the server's own clock, as its outputs do (one
    // graph on PipeWire, the system clock for PulseAudio's virtual
    // outputs): nothing to correct.
    const bool one_clock = live.input().is_monitor;
    if (one_clock) options.correct_drift = false;
    measure::Result<measure::Response> analysed = measure::Analyze(recording, live.input().rate, stimulus, options);
    // On one clock a drift can only be samples lost or doubled on the way,
    // which the server did not report: not a whole recording.
    const auto gap = [&](const std::string& how) {
        message = "the recording from " + Named(live.input()) + " has a gap: " + how +
                  " from what was played, on the server's own clock (the server dropped or repeated samples: a busy "
                  "machine, or too short a cycle)";
        return kLiveDeviceFailed;
    };
    if (!analysed.ok() && one_clock && analysed.error().status == measure::Status::wrong_speed)
        return gap("the sweep in it is stretched or squeezed far beyond a clock's drift");
    if (!analysed.ok() && analysed.error().status == measure::Status::dropout) {
        // The analysis's finding, said of this input.
        message = "the recording from " + Named(live.input()) + " has a gap: " + analysed.error().finding +
                  " (the server filled in silence for what it lost: a busy machine, or too short a cycle)";
        return kLiveDeviceFailed;
    }
    if (!analysed.ok()) {
        refused_for = analysed.error().status;
        message = analysed.error().message;
        return analysed.error().status == measure::Status::no_memory ? 1 : kLiveNotMeasurable;
    }
    response = std::move(analysed).value();
    // The run ends as soon as the input has brought in the tail: a
    // recording that ends before the tail does (an input that hears the
    // output later than the server says) would read the system's decay and
    // its noise from silence that was never recorded.
    const double recorded = static_cast<double>(recording.size()) * stimulus.params.rate / live.input().rate;
    const double tail_end = response.delay_samples + static_cast<double>(stimulus.samples.size());
    if (recorded + 1 < tail_end) {
        message = "the recording from " + Named(live.input()) + " ended " +
                  Number((tail_end - recorded) * 1000 / stimulus.params.rate, 0) +
                  " ms before the stimulus's tail: the input hears the output later than the server reports" +
                  (request.level_check ? "" : " (the level check finds how much later, and the measurement then waits for it)");
        return kLiveDeviceFailed;
    }
    // The delay as the server's counts put it, from the output playing the
    // first sample to the input bringing it in: where the sweep lies in
    // the recording less how far the recording had got when the playback
    // began (the server may start the two a cycle of its own apart).
    if (const std::optional<double> lead = live.recording_lead())
        response.delay_samples -= *lead * stimulus.params.rate / live.input().rate;
    const double drift = std::fabs(response.drift_ppm);
    if (one_clock && drift >= 5 && !(drift < 3 * response.drift_uncertainty_ppm)) return gap("it drifts by " + Number(response.drift_ppm, 0) + " ppm");
    return 0;
}

// How long the level check listens past its burst: an input that hears the
// output up to this much later than the server says is still heard whole.
constexpr double kLevelListen = 0.5;

// A short sweep before the measurement: whether the input hears the output,
// whether it clips, and the signal-to-noise to expect of the whole sweep.
// Once it passed, the runs on `live` wait for the input as late as it
// heard the burst.
int CheckLevel(LiveMeasurement& live, const LiveRequest& request, const measure::StimulusParams& full, LevelFound& found,
               std::string& message) {
    measure::StimulusParams burst = full;
    burst.seconds = 0.5;
    burst.lead_in_seconds = 0.25;
    burst.tail_seconds = 0.25;
    const measure::Result<measure::Stimulus> stimulus = measure::MakeStimulus(burst);
    if (!stimulus.ok()) {
        message = stimulus.error().message;
        return 2;
    }
    measure::AnalysisOptions options;
    options.min_snr_db = 6;
    measure::Response response;
    std::unique_ptr<measure::PreparedAnalysis> prepared;
    live.set_input_lag(kLevelListen);
    measure::Status refused_for{};
    const int status =
        OneRun(live, request, stimulus.value(), "level check", 0, options, prepared, response, message, refused_for);
    live.set_input_lag(status == 0 ? response.delay_samples / burst.rate : 0.0);
    if (status == 0) {
        // A sweep n times as long gathers n times the energy over the same
        // noise.
        found.peak_dbfs = response.peak_dbfs;
        found.expected_snr_db = response.snr_db + 10 * std::log10(full.seconds / burst.seconds);
        if (request.level_checked) request.level_checked(found);
        return 0;
    }
    if (status != kLiveNotMeasurable) return status;
    // The analysis's reasons, said for a live input.
    if (refused_for == measure::Status::clipped) {
        message = "the input " + Named(live.input()) + " clips during the level check; lower --level or the input's gain (" +
                  message + ")";
    } else if (refused_for == measure::Status::incomplete) {
        message = "the level check's recording from " + Named(live.input()) + " does not hold its whole sweep (" + message +
                  "); an input that hears the output more than " + Number(kLevelListen, 1) +
                  " s later than the server reports cannot be measured";
    } else if (refused_for == measure::Status::too_quiet) {
        message = "the input " + Named(live.input()) + " hears the output only faintly during the level check; raise --level "
                  "or the input's gain (" + message + ")";
    } else {
        message = "nothing heard from " + Named(live.input()) + "; is the microphone connected and unmuted?";
    }
    return kLiveNotMeasurable;
}

}  // namespace

measure::Response AverageRuns(const std::vector<measure::Response>& runs, const measure::StimulusParams& stimulus,
                              double& spread_db, double& spread_at_hz) {
    measure::Response average = runs.front();
    spread_db = 0;
    spread_at_hz = 0;
    const double n = static_cast<double>(runs.size());
    if (runs.size() == 1) return average;
    for (std::size_t i = 0; i < average.points.size(); ++i) {
        // Each run's phase relative to the first's, so that the average
        // keeps the first's unwrapping.
        const double reference = runs.front().points[i].phase_deg;
        std::complex<double> sum;
        double low = std::numeric_limits<double>::infinity(), high = -low, group = 0;
        for (const measure::Response& run : runs) {
            const measure::FrequencyPoint& p = run.points[std::min(i, run.points.size() - 1)];
            sum += std::polar(std::pow(10.0, p.magnitude_db / 20), (p.phase_deg - reference) * M_PI / 180);
            low = std::min(low, p.magnitude_db);
            high = std::max(high, p.magnitude_db);
            group += p.group_delay_s / n;
        }
        measure::FrequencyPoint& out = average.points[i];
        out.magnitude_db = 20 * std::log10(std::abs(sum) / n);
        out.phase_deg = reference + std::arg(sum) * 180 / M_PI;
        out.group_delay_s = group;
        if (out.freq_hz >= 2 * stimulus.f_start && out.freq_hz <= stimulus.f_end / 2 && high - low > spread_db) {
            spread_db = high - low;
            spread_at_hz = out.freq_hz;
        }
    }
    for (std::size_t k = 0; k < average.impulse.size(); ++k) {
        double sum = 0;
        for (const measure::Response& run : runs) sum += k < run.impulse.size() ? run.impulse[k] : 0.0f;
        average.impulse[k] = static_cast<float>(sum / n);
    }
    for (std::size_t i = 0; i < average.distortion.size(); ++i) {
        measure::DistortionPoint& out = average.distortion[i];
        for (std::size_t h = 0; h < out.harmonic_db.size(); ++h) {
            double power = 0;
            for (const measure::Response& run : runs)
                power += std::pow(10.0, run.distortion[std::min(i, run.distortion.size() - 1)].harmonic_db[h] / 10) / n;
            out.harmonic_db[h] = 10 * std::log10(power);
        }
        double thd = 0;
        for (const measure::Response& run : runs) {
            const double t = run.distortion[std::min(i, run.distortion.size() - 1)].thd_percent;
            thd += t * t / n;
        }
        out.thd_percent = std::sqrt(thd);
    }
    // The noise adds in power, the signal coherently: the floor of the
    // average lies 10 log10(n) dB lower.
    const double lowered = 10 * std::log10(n);
    for (measure::NoisePoint& p : average.noise_floor) p.level_db -= lowered;
    if (std::isfinite(average.snr_db)) average.snr_db += lowered;
    for (const measure::Response& run : runs) average.peak_dbfs = std::max(average.peak_dbfs, run.peak_dbfs);
    return average;
}

namespace {

// Opens the devices of `request` and makes its stimulus at the output's
// rate; 0, or the status with `message`.
int Prepare(LiveMeasurement& live, const LiveRequest& request, measure::StimulusParams& params,
            std::optional<measure::Stimulus>& stimulus_made, std::string& message) {
    const LiveOutcome opened = live.Open(request.devices);
    if (!opened.ok()) return DeviceFailure(opened, message);

    // The stimulus at the output's own rate, so that the server plays it
    // unconverted.
    params = request.stimulus;
    params.rate = live.output().rate;
    if (params.f_end >= params.rate / 2) {
        message = "the output " + Named(live.output()) + " runs at " + Number(params.rate, 0) + " Hz, too slow for a sweep up to " +
                  Number(params.f_end, 0) + " Hz; give a lower --to";
        return 2;
    }
    if (params.f_end >= live.input().rate / 2.0) {
        message = "the input " + Named(live.input()) + " runs at " + std::to_string(live.input().rate) +
                  " Hz, too slow for a sweep up to " + Number(params.f_end, 0) + " Hz; give a lower --to";
        return 2;
    }
    if (request.channel > live.input().channels) {
        message = "the input " + Named(live.input()) + " has " + std::to_string(live.input().channels) + " channels, not " +
                  std::to_string(request.channel);
        return 2;
    }
    measure::Result<measure::Stimulus> stimulus = measure::MakeStimulus(params);
    if (!stimulus.ok()) {
        message = stimulus.error().message;
        return 2;
    }
    stimulus_made = std::move(stimulus).value();
    if (request.stop.stop_requested()) return kLiveStopped;
    return 0;
}

}  // namespace

int MeasureLive(const LiveRequest& request, LiveFound& found, std::string& message) {
    LiveMeasurement live;
    measure::StimulusParams params;
    std::optional<measure::Stimulus> stimulus;
    if (const int status = Prepare(live, request, params, stimulus, message); status != 0) return status;
    found.output = live.output();
    found.input = live.input();
    found.stimulus = params;
    if (request.level_check) {
        LevelFound level;
        const int status = CheckLevel(live, request, params, level, message);
        if (status != 0) return status;
    }
    std::vector<measure::Response> runs;
    std::unique_ptr<measure::PreparedAnalysis> prepared;
    for (int i = 0; i < request.repeat; ++i) {
        const std::string what = request.repeat > 1 ? "run " + std::to_string(i + 1) + "/" + std::to_string(request.repeat)
                                                    : std::string("measuring");
        measure::Response response;
        measure::Status refused_for{};
        const int status = OneRun(live, request, *stimulus, what, i + 1, {}, prepared, response, message, refused_for);
        if (status != 0) {
            if (status == kLiveNotMeasurable)
                message = "cannot measure the recording from " + Named(live.input()) + ": " + message;
            return status;
        }
        found.last_played = live.last_played();
        found.delays.push_back(response.delay_samples);
        runs.push_back(std::move(response));
    }
    found.response = AverageRuns(runs, params, found.spread_db, found.spread_at_hz);
    return 0;
}

int CheckLevels(const LiveRequest& request, LevelFound& found, std::string& message) {
    LiveMeasurement live;
    measure::StimulusParams params;
    std::optional<measure::Stimulus> stimulus;
    if (const int status = Prepare(live, request, params, stimulus, message); status != 0) return status;
    return CheckLevel(live, request, params, found, message);
}

std::string LevelText(const LevelFound& found) {
    return "input peak " + Number(found.peak_dbfs, 1) + " dBFS, " +
           (std::isfinite(found.expected_snr_db) ? "signal-to-noise about " + Number(found.expected_snr_db, 0) + " dB expected"
                                                 : std::string("no noise heard"));
}

int ListDevices(std::vector<SoundDevice>& devices, std::string& message) {
    const MMRESULT result = ListSoundDevices(devices);
    if (result != MMSYSERR_NOERROR) {
        message = result == kServerNoAnswer ? "the sound server does not answer"
                                            : "cannot list the sound server's devices: " + std::string(ErrorText(static_cast<std::uint16_t>(result & 0xFFFF)));
        return kLiveDeviceFailed;
    }
    return 0;
}

int ListDevices(std::string& text, std::string& message) {
    std::vector<SoundDevice> devices;
    if (const int status = ListDevices(devices, message); status != 0) return status;
    for (const SoundDevice::Direction direction : {SoundDevice::Direction::Output, SoundDevice::Direction::Input}) {
        text += direction == SoundDevice::Direction::Output ? "Outputs (--output-device):\n" : "Inputs (--input-device):\n";
        for (const SoundDevice& d : devices) {
            if (d.direction != direction) continue;
            std::string marks;
            if (d.is_default) marks += " [default]";
            if (d.is_monitor) marks += " [monitor]";
            text += "  " + d.name + "  " + d.description + marks + "\n";
        }
    }
    return 0;
}

}  // namespace quorvex::measure_tool
