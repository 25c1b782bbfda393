// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/live_measurement.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "output/pulse_connection.h"
#include "output/wave_device.h"

namespace quorvex {

namespace {

// The input comes in fragments of about this length: 50 ms keeps a
// PipeWire graph at 1024-frame cycles at 48 kHz, where shorter ones drop
// samples on a busy machine; the end of a run waits for one more fragment.
constexpr pa_usec_t kFragment = 50 * PA_USEC_PER_MSEC;
// What the server holds of the playback ahead of the output: the whole
// signal is known, so a long buffer costs nothing, and it rides out a busy
// machine that keeps this process from running for a while (with the 120
// ms a server granted for 200 asked, a two-job build beside it ran the
// playback dry). It starts playing once kStartAhead is in.
constexpr pa_usec_t kPlayAhead = 1000 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStartAhead = 200 * PA_USEC_PER_MSEC;
// How long a run waits for the server to set up both streams, then for the
// first samples of the input (an input left idle may take a while to wake),
// and at most between two fragments of it, before it calls the server
// stuck.
constexpr pa_usec_t kSetUp = 3000 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kFirstInput = 3000 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kInputSilence = 2000 * PA_USEC_PER_MSEC;
// Beyond the signal's own length, how much later the server may finish
// playing it before the run gives up.
constexpr pa_usec_t kPlayGrace = 3000 * PA_USEC_PER_MSEC;
// How often the owner wakes to report progress and check the limits.
constexpr pa_usec_t kTick = 100 * PA_USEC_PER_MSEC;

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

std::uint32_t Frames(pa_usec_t usec, std::uint32_t rate) { return static_cast<std::uint32_t>(usec * rate / PA_USEC_PER_SEC); }

// In float samples.
std::uint32_t FrameBytes(std::uint32_t frames, std::uint8_t channels) {
    return frames * channels * static_cast<std::uint32_t>(sizeof(float));
}

std::uint32_t Bytes(pa_usec_t usec, std::uint32_t rate, std::uint8_t channels) { return FrameBytes(Frames(usec, rate), channels); }

// A fragment of the input: the power of two of frames at most kFragment
// long. PipeWire's cycles are a power of two of frames, so each cycle then
// brings whole fragments, and the one after the last sample played comes
// with the next cycle, not sometimes the one after that.
std::uint32_t FragmentFrames(std::uint32_t rate) { return std::bit_floor(std::max<std::uint32_t>(Frames(kFragment, rate), 1)); }

}  // namespace

const char* ToString(LiveStatus status) {
    switch (status) {
    case LiveStatus::ok: return "ok";
    case LiveStatus::no_server: return "no_server";
    case LiveStatus::no_answer: return "no_answer";
    case LiveStatus::no_device: return "no_device";
    case LiveStatus::lost: return "lost";
    case LiveStatus::gap: return "gap";
    case LiveStatus::stuck: return "stuck";
    case LiveStatus::failed: return "failed";
    case LiveStatus::stopped: return "stopped";
    }
    return "?";
}

struct LiveMeasurement::State {
    PulseConnection connection;
    LiveDevice output;
    LiveDevice input;
    pa_channel_map output_map{};
    pa_channel_map input_map{};
    bool input_monitors_output = false;

    // Guarded by the loop's lock.
    bool connection_lost = false;
    // One run's streams and what they did.
    pa_stream* record = nullptr;
    pa_stream* play = nullptr;
    pa_operation* drain = nullptr;
    std::vector<float>* recording = nullptr;
    int channel = 0;
    bool input_flowing = false;
    pa_usec_t last_input_at = 0;
    float peak = 0;  // since the last progress report
    bool gap = false;
    std::string gap_what;
    bool record_failed = false;
    bool play_failed = false;
    std::span<const float> signal;
    std::size_t written = 0;  // frames of the signal handed to the server
    bool started = false;     // the server began to play it
    // The server took the last sample: its drain said so, or its counts
    // did, whichever came first (PipeWire's drain comes a cycle or two
    // later).
    bool played_out = false;
    std::size_t recorded_at_end = 0;
    std::chrono::steady_clock::time_point played_out_at;
    // What the output still held to play when it took the last sample (its
    // own buffer and the way to the device), once the server said.
    pa_operation* timing = nullptr;
    bool output_latency_known = false;
    pa_usec_t output_latency = 0;
    pa_usec_t input_lag = 0;  // see set_input_lag()
    // The server's counts of both streams, asked for together while both
    // run: how far the recording had got when the playback began, one
    // figure per answer (see recording_lead()).
    pa_operation* count_record = nullptr;
    pa_operation* count_play = nullptr;
    std::vector<double> leads;
    bool leads_failed = false;
    std::optional<double> lead;  // of the last ok run

    static void OnRecordState(pa_stream* stream, void* self);
    static void OnPlayState(pa_stream* stream, void* self);
    static void OnRead(pa_stream* stream, std::size_t bytes, void* self);
    static void OnWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnStarted(pa_stream* stream, void* self);
    static void OnOverflow(pa_stream* stream, void* self);
    static void OnDrained(pa_stream* stream, int success, void* self);
    void PlayedOut(bool timing_fresh);
    static void OnOutputTiming(pa_stream* stream, int success, void* self);
    void TakeOutputLatency(bool answered);
    static void OnCounts(pa_stream* stream, int success, void* self);
    void AskCounts();
    void EndStreams();
    LiveOutcome Failure(const LiveOutcome& otherwise);
};

void LiveMeasurement::State::OnRecordState(pa_stream* stream, void* self) {
    auto* s = static_cast<State*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) s->record_failed = true;
    s->connection.Signal();
}

void LiveMeasurement::State::OnPlayState(pa_stream* stream, void* self) {
    auto* s = static_cast<State*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) s->play_failed = true;
    s->connection.Signal();
}

void LiveMeasurement::State::OnRead(pa_stream* stream, std::size_t, void* self) {
    auto* s = static_cast<State*>(self);
    const void* data = nullptr;
    std::size_t bytes = 0;
    const std::size_t frame = s->input.channels * sizeof(float);
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        if (!data) {
            // A hole: the server had nothing for this stretch of the input.
            if (!s->gap) s->gap_what = "the server skipped " + std::to_string(bytes / frame) + " samples of the input";
            s->gap = true;
        } else if (s->recording) {
            const auto* samples = static_cast<const float*>(data);
            const std::size_t frames = bytes / frame;
            for (std::size_t i = 0; i < frames; ++i) {
                const float v = samples[i * s->input.channels + static_cast<std::size_t>(s->channel)];
                s->recording->push_back(v);
                s->peak = std::max(s->peak, std::fabs(v));
            }
        }
        pa_stream_drop(stream);
    }
    s->input_flowing = true;
    s->last_input_at = pa_rtclock_now();
    // Once all is handed over, the counts each fragment tell when the
    // server has taken the last sample.
    if (s->written == s->signal.size()) s->AskCounts();
    s->connection.Signal();
}

void LiveMeasurement::State::OnWrite(pa_stream* stream, std::size_t bytes, void* self) {
    auto* s = static_cast<State*>(self);
    const std::size_t channels = s->output.channels;
    const std::size_t frame = channels * sizeof(float);
    while (bytes >= frame && s->written < s->signal.size()) {
        std::size_t frames = std::min(bytes / frame, s->signal.size() - s->written);
        void* buffer = nullptr;
        std::size_t size = frames * frame;
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer) return;
        frames = std::min(frames, size / frame);
        auto* out = static_cast<float*>(buffer);
        for (std::size_t i = 0; i < frames; ++i)
            std::fill_n(out + i * channels, channels, s->signal[s->written + i]);
        if (pa_stream_write(stream, buffer, frames * frame, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        s->written += frames;
        bytes -= frames * frame;
    }
    if (s->written == s->signal.size() && !s->drain) {
        // Everything is on the server: have it played out, the last
        // partial cycle too.
        s->drain = pa_stream_drain(stream, OnDrained, s);
    }
}

void LiveMeasurement::State::OnStarted(pa_stream*, void* self) { static_cast<State*>(self)->started = true; }

void LiveMeasurement::State::OnUnderflow(pa_stream*, void* self) {
    auto* s = static_cast<State*>(self);
    // Once all is written, running dry is the end of the signal; before the
    // server started to play it (pipewire-pulse reports one then), nothing
    // was skipped.
    if (s->started && s->written < s->signal.size()) {
        if (!s->gap) s->gap_what = "the playback ran dry: the server played silence in the middle of the signal";
        s->gap = true;
        s->connection.Signal();
    }
}

void LiveMeasurement::State::OnOverflow(pa_stream*, void* self) {
    auto* s = static_cast<State*>(self);
    if (!s->gap) s->gap_what = "the server dropped input it could not hand over in time";
    s->gap = true;
    s->connection.Signal();
}

void LiveMeasurement::State::OnDrained(pa_stream*, int success, void* self) {
    auto* s = static_cast<State*>(self);
    if (success)
        s->PlayedOut(false);
    else
        s->play_failed = true;
    s->connection.Signal();
}

// With the server's word that it took the last sample: what the output
// still holds to play, from its timing if that was just brought up to
// date, else once the server has said.
void LiveMeasurement::State::PlayedOut(bool timing_fresh) {
    if (played_out) return;
    played_out = true;
    played_out_at = std::chrono::steady_clock::now();
    recorded_at_end = recording ? recording->size() : 0;
    if (timing_fresh) {
        TakeOutputLatency(true);
        return;
    }
    timing = pa_stream_update_timing_info(play, OnOutputTiming, this);
    if (!timing) output_latency_known = true;
}

void LiveMeasurement::State::OnOutputTiming(pa_stream*, int success, void* self) {
    static_cast<State*>(self)->TakeOutputLatency(success != 0);
}

// What the output still holds to play, as its timing last said (nothing
// when the server did not answer).
void LiveMeasurement::State::TakeOutputLatency(bool answered) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (answered && pa_stream_get_latency(play, &latency, &negative) == 0 && !negative) output_latency = latency;
    output_latency_known = true;
    connection.Signal();
}

void LiveMeasurement::State::AskCounts() {
    if (count_record || count_play || !started || played_out) return;
    // Asked back to back, answered by the server one after the other: both
    // counts stand at the same moment of its clock.
    count_record = pa_stream_update_timing_info(record, OnCounts, this);
    count_play = pa_stream_update_timing_info(play, OnCounts, this);
}

void LiveMeasurement::State::OnCounts(pa_stream* stream, int success, void* self) {
    auto* s = static_cast<State*>(self);
    pa_operation*& asked = stream == s->record ? s->count_record : s->count_play;
    if (asked) {
        pa_operation_unref(asked);
        asked = nullptr;
    }
    if (!success) s->leads_failed = true;
    if (s->count_record || s->count_play) return;
    const bool failed = std::exchange(s->leads_failed, false);
    const pa_timing_info* in = pa_stream_get_timing_info(s->record);
    const pa_timing_info* out = pa_stream_get_timing_info(s->play);
    if (failed || !in || !out || in->write_index_corrupt || out->read_index_corrupt) return;
    const double recorded = static_cast<double>(in->write_index) / FrameBytes(1, s->input.channels);
    const double played = static_cast<double>(out->read_index) / FrameBytes(1, s->output.channels);
    // Only while the server takes the signal in: before, nothing of it is
    // counted; once it has taken the last sample, the playback's count
    // stands still while the recording's goes on, and the signal is
    // played out.
    if (played >= static_cast<double>(s->signal.size()) && s->written == s->signal.size()) {
        s->PlayedOut(true);
        s->connection.Signal();
        return;
    }
    if (played <= 0 || recorded <= 0) return;
    s->leads.push_back(recorded - played * s->input.rate / s->output.rate);
}

void LiveMeasurement::State::EndStreams() {
    for (pa_operation** asked : {&count_record, &count_play}) {
        if (!*asked) continue;
        if (pa_operation_get_state(*asked) == PA_OPERATION_RUNNING) pa_operation_cancel(*asked);
        pa_operation_unref(*asked);
        *asked = nullptr;
    }
    if (timing) {
        if (pa_operation_get_state(timing) == PA_OPERATION_RUNNING) pa_operation_cancel(timing);
        pa_operation_unref(timing);
        timing = nullptr;
    }
    if (drain) {
        if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING) pa_operation_cancel(drain);
        pa_operation_unref(drain);
        drain = nullptr;
    }
    for (pa_stream** stream : {&record, &play}) {
        if (!*stream) continue;
        pa_stream_set_state_callback(*stream, nullptr, nullptr);
        pa_stream_set_read_callback(*stream, nullptr, nullptr);
        pa_stream_set_write_callback(*stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(*stream, nullptr, nullptr);
        pa_stream_set_started_callback(*stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(*stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(*stream))) pa_stream_disconnect(*stream);
        pa_stream_unref(*stream);
        *stream = nullptr;
    }
    recording = nullptr;
}

// Why a run stopped when something failed, else `otherwise`.
LiveOutcome LiveMeasurement::State::Failure(const LiveOutcome& otherwise) {
    if (connection_lost || !connection.Good())
        return {LiveStatus::lost, "the sound server went away during the measurement"};
    if (record_failed)
        return {LiveStatus::lost, "the input " + Quoted(input.name) + " went away during the measurement (" +
                                      pa_strerror(pa_context_errno(connection.context())) + ")"};
    if (play_failed)
        return {LiveStatus::lost, "the output " + Quoted(output.name) + " went away during the measurement (" +
                                      pa_strerror(pa_context_errno(connection.context())) + ")"};
    if (gap) return {LiveStatus::gap, "the recording from " + Quoted(input.name) + " has a gap (" + gap_what + ")"};
    return otherwise;
}

LiveMeasurement::LiveMeasurement() : state_(std::make_unique<State>()) {}

LiveMeasurement::~LiveMeasurement() {
    if (state_->connection.running()) {
        {
            PulseConnection::Lock lock{state_->connection};
            state_->EndStreams();
        }
        state_->connection.Stop();
    }
}

std::chrono::steady_clock::time_point LiveMeasurement::last_played() const { return state_->played_out_at; }
std::optional<double> LiveMeasurement::recording_lead() const { return state_->lead; }

void LiveMeasurement::set_input_lag(double seconds) {
    state_->input_lag = std::isfinite(seconds) && seconds > 0 ? static_cast<pa_usec_t>(std::min(seconds, 60.0) * PA_USEC_PER_SEC) : 0;
}

const LiveDevice& LiveMeasurement::output() const { return state_->output; }
const LiveDevice& LiveMeasurement::input() const { return state_->input; }
bool LiveMeasurement::input_monitors_output() const { return state_->input_monitors_output; }

namespace {

// One question to the server during the open, answered on the loop's thread.
struct Query {
    PulseConnection* connection = nullptr;
    bool done = false;
    bool found = false;
    std::string default_sink, default_source;
    LiveDevice device;
    pa_channel_map map{};
    std::string monitor;  // a sink's monitor source

    void Finish() {
        done = true;
        connection->Signal();
    }
};

void OnServer(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    if (info) {
        q->found = true;
        q->default_sink = info->default_sink_name ? info->default_sink_name : "";
        q->default_source = info->default_source_name ? info->default_source_name : "";
    }
    q->Finish();
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol) {
        q->Finish();
        return;
    }
    q->found = true;
    q->device = {info->name ? info->name : "", info->description ? info->description : "", info->sample_spec.rate,
                 info->sample_spec.channels, false};
    q->map = info->channel_map;
    q->monitor = info->monitor_source_name ? info->monitor_source_name : "";
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol) {
        q->Finish();
        return;
    }
    q->found = true;
    q->device = {info->name ? info->name : "", info->description ? info->description : "", info->sample_spec.rate,
                 info->sample_spec.channels, info->monitor_of_sink != PA_INVALID_INDEX};
    q->map = info->channel_map;
}

}  // namespace

LiveOutcome LiveMeasurement::Open(const LiveChoice& choice) {
    State& s = *state_;
    const MMRESULT connected = s.connection.Connect([&s] { s.connection_lost = true; });
    if (connected == kServerNoAnswer)
        return {LiveStatus::no_answer, "the sound server does not answer (it took the connection but said nothing for 1.5 s)"};
    if (connected != MMSYSERR_NOERROR) return {LiveStatus::no_server, "no sound server is running (or it refused the connection)"};

    PulseConnection::Lock lock{s.connection};
    pa_context* context = s.connection.context();
    // Asks one question and waits for its answer within the open's limit;
    // false when none came. The answer writes into `q`, so an unanswered
    // question is cancelled before `q` goes.
    const auto ask = [&](Query& q, pa_operation* operation) {
        q.connection = &s.connection;
        const bool answered = operation && s.connection.WaitOpen([&q] { return q.done; });
        if (operation) {
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        return answered;
    };
    const auto no_answer = [&]() -> LiveOutcome {
        if (s.connection.OpenFailure() == kServerNoAnswer)
            return {LiveStatus::no_answer, "the sound server does not answer (no reply within 1.5 s)"};
        return {LiveStatus::no_server, "the sound server went away"};
    };

    Query server;
    if (!ask(server, pa_context_get_server_info(context, OnServer, &server)) || !server.found) return no_answer();

    const std::string sink_name = choice.output.empty() ? server.default_sink : choice.output;
    Query sink;
    if (!ask(sink, pa_context_get_sink_info_by_name(context, sink_name.c_str(), OnSink, &sink))) return no_answer();
    if (!sink.found)
        return {LiveStatus::no_device, sink_name.empty() ? std::string("the sound server has no default output")
                                                         : "the sound server has no output named " + Quoted(sink_name)};
    s.output = sink.device;
    s.output_map = sink.map;

    const std::string source_name = choice.loopback ? sink.monitor : choice.input.empty() ? server.default_source : choice.input;
    Query source;
    if (!ask(source, pa_context_get_source_info_by_name(context, source_name.c_str(), OnSource, &source))) return no_answer();
    if (!source.found)
        return {LiveStatus::no_device, source_name.empty() ? std::string("the sound server has no default input")
                                                           : "the sound server has no input named " + Quoted(source_name)};
    s.input = source.device;
    s.input_map = source.map;
    s.input_monitors_output = !sink.monitor.empty() && s.input.name == sink.monitor;
    s.connection.EndOpen();
    return {};
}

LiveOutcome LiveMeasurement::Run(std::span<const float> signal, int channel, std::vector<float>& recording,
                                 const LiveProgress& progress, std::stop_token stop) {
    State& s = *state_;
    recording.clear();
    if (s.output.rate == 0 || s.input.rate == 0) return {LiveStatus::failed, "no devices were opened"};
    if (channel < 0 || channel >= s.input.channels)
        return {LiveStatus::no_device, "the input " + Quoted(s.input.name) + " has " + std::to_string(s.input.channels) +
                                           " channels, not " + std::to_string(channel + 1)};
    const LiveOutcome stopped{LiveStatus::stopped, "the measurement was stopped"};
    if (stop.stop_requested()) return stopped;
    // A stop wakes the waits below at once (they look again every tick
    // anyway). Made before any lock is taken here and gone after the last
    // is let go: its callback takes the lock on the stopping thread.
    const std::stop_callback wake(stop, [&s] {
        PulseConnection::Lock lock{s.connection};
        s.connection.Signal();
    });
    std::vector<float> taken;
    LiveOutcome outcome;
    {
        PulseConnection::Lock lock{s.connection};
        if (s.connection_lost || !s.connection.Good()) return s.Failure({});
        s.recording = &taken;
        s.channel = channel;
        s.input_flowing = false;
        s.peak = 0;
        s.gap = false;
        s.record_failed = s.play_failed = false;
        s.signal = signal;
        s.written = 0;
        s.started = false;
        s.played_out = false;
        s.output_latency_known = false;
        s.output_latency = 0;
        s.leads.clear();
        s.leads_failed = false;
        s.lead.reset();
        const auto refused = [&](const char* what) -> LiveOutcome {
            return {LiveStatus::failed, std::string("the server refused the ") + what + ": " +
                                            pa_strerror(pa_context_errno(s.connection.context()))};
        };
        // Both streams are connected corked and set going together, once
        // the playback's buffer is full: the recording begins with the
        // playback (or a cycle of the server either side), not at some
        // moment before it that changes from run to run.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
        // A float recording of the input at its own rate and channels.
        const pa_sample_spec record_spec{PA_SAMPLE_FLOAT32NE, s.input.rate, s.input.channels};
        s.record = pa_stream_new(s.connection.context(), "Measurement input", &record_spec, &s.input_map);
        const pa_sample_spec play_spec{PA_SAMPLE_FLOAT32NE, s.output.rate, s.output.channels};
        s.play = pa_stream_new(s.connection.context(), "Measurement signal", &play_spec, &s.output_map);
        if (!s.record) {
            outcome = refused("recording");
        } else if (!s.play) {
            outcome = refused("playback");
        } else {
            pa_stream_set_state_callback(s.record, State::OnRecordState, &s);
            pa_stream_set_read_callback(s.record, State::OnRead, &s);
            pa_stream_set_overflow_callback(s.record, State::OnOverflow, &s);
            pa_buffer_attr record_attr{};
            record_attr.maxlength = static_cast<std::uint32_t>(-1);
            record_attr.fragsize = FrameBytes(FragmentFrames(s.input.rate), s.input.channels);
            pa_stream_set_state_callback(s.play, State::OnPlayState, &s);
            pa_stream_set_write_callback(s.play, State::OnWrite, &s);
            pa_stream_set_underflow_callback(s.play, State::OnUnderflow, &s);
            pa_stream_set_started_callback(s.play, State::OnStarted, &s);
            pa_buffer_attr play_attr{};
            play_attr.maxlength = static_cast<std::uint32_t>(-1);
            play_attr.tlength = Bytes(kPlayAhead, s.output.rate, s.output.channels);
            play_attr.prebuf = std::min(Bytes(kStartAhead, s.output.rate, s.output.channels),
                                        static_cast<std::uint32_t>(signal.size() * s.output.channels * sizeof(float)));
            play_attr.minreq = static_cast<std::uint32_t>(-1);
            if (pa_stream_connect_record(s.record, s.input.name.c_str(), &record_attr, flags) < 0) {
                outcome = refused("recording");
            } else if (pa_stream_connect_playback(s.play, s.output.name.c_str(), &play_attr, flags, nullptr, nullptr) < 0) {
                outcome = refused("playback");
            } else {
                const auto ready = [&] {
                    return pa_stream_get_state(s.record) == PA_STREAM_READY && pa_stream_get_state(s.play) == PA_STREAM_READY &&
                           (s.written > 0 || signal.empty());
                };
                if (!s.connection.WaitFor([&] { return ready() || s.record_failed || s.play_failed || s.connection_lost ||
                                                       stop.stop_requested(); },
                                          kSetUp))
                    outcome = s.Failure({LiveStatus::stuck, "the sound server did not set up the measurement's streams within " +
                                                                std::to_string(kSetUp / PA_USEC_PER_MSEC) + " ms"});
                else if (stop.stop_requested())
                    outcome = stopped;
                else if (!ready())
                    outcome = s.Failure({});
            }
        }
        if (outcome.ok()) {
            for (pa_stream* stream : {s.record, s.play})
                if (pa_operation* o = pa_stream_cork(stream, 0, nullptr, nullptr)) pa_operation_unref(o);
            s.last_input_at = pa_rtclock_now();
        }
    }
    if (!outcome.ok()) {
        PulseConnection::Lock lock{s.connection};
        s.EndStreams();
        return outcome;
    }

    // Until the server has played the signal out and the input has brought
    // in what it heard meanwhile, waking every tick to report and to check
    // the limits.
    const pa_usec_t signal_usec = static_cast<pa_usec_t>(signal.size()) * PA_USEC_PER_SEC / s.output.rate;
    const pa_usec_t started = pa_rtclock_now();
    for (;;) {
        float peak = 0;
        {
            PulseConnection::Lock lock{s.connection};
            // Once the last sample is played, the input's own share of it
            // is at most one fragment as the server granted it, still being
            // gathered: one more fragment covers it. A monitor of the output
            // gets each sample as the server mixes it; any other input
            // hears it only once the output has played what it still held
            // (its buffer and the way to the device), which the tail covers
            // but the recording must wait for; and an input found to hear
            // it later still, that much later.
            const auto still_to_come = [&] {
                const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s.record);
                const std::size_t fragment = attr && attr->fragsize != static_cast<std::uint32_t>(-1)
                                                 ? attr->fragsize / FrameBytes(1, s.input.channels)
                                                 : FragmentFrames(s.input.rate);
                const std::size_t reported = Frames(s.input_monitors_output ? 0 : s.output_latency, s.input.rate);
                const std::size_t lag = Frames(s.input_lag, s.input.rate);
                return fragment + std::max(reported, lag > fragment ? lag - fragment : 0);
            };
            const auto finished = [&] {
                return (s.played_out && s.output_latency_known && taken.size() >= s.recorded_at_end + still_to_come()) ||
                       s.gap || s.record_failed || s.play_failed || s.connection_lost;
            };
            s.connection.WaitFor([&] { return finished() || stop.stop_requested(); }, kTick);
            const pa_usec_t now = pa_rtclock_now();
            if (stop.stop_requested()) {
                outcome = stopped;
            } else if (s.gap || s.record_failed || s.play_failed || s.connection_lost || !s.connection.Good()) {
                outcome = s.Failure({});
            } else if (finished()) {
                break;
            } else if (!s.input_flowing && now > s.last_input_at + kFirstInput) {
                outcome = {LiveStatus::stuck, "the sound server sent nothing from " + Quoted(s.input.name) + " for " +
                                                  std::to_string(kFirstInput / PA_USEC_PER_MSEC) + " ms"};
            } else if (s.input_flowing && now > s.last_input_at + kInputSilence) {
                outcome = {LiveStatus::stuck, "the sound server stopped sending the recording from " + Quoted(s.input.name)};
            } else if (now > started + signal_usec + s.input_lag + kPlayGrace) {
                outcome = {LiveStatus::stuck, "the sound server stopped playing on " + Quoted(s.output.name) + " (" +
                                                  std::to_string(s.written * 100 / std::max<std::size_t>(signal.size(), 1)) +
                                                  " % of the signal handed over)"};
            }
            s.AskCounts();
            peak = s.peak;
            s.peak = 0;
            if (!outcome.ok()) {
                s.EndStreams();
                return outcome;
            }
        }
        if (progress) {
            const double played = static_cast<double>(pa_rtclock_now() - started) / static_cast<double>(signal_usec);
            progress(std::min(1.0, played), peak);
        }
    }
    {
        PulseConnection::Lock lock{s.connection};
        s.EndStreams();
        // The middle figure: an answer that caught one stream's count a
        // cycle ahead of the other's is an outlier among the rest.
        if (!s.leads.empty()) {
            const auto middle = s.leads.begin() + static_cast<std::ptrdiff_t>(s.leads.size() / 2);
            std::nth_element(s.leads.begin(), middle, s.leads.end());
            s.lead = *middle;
        }
    }
    if (progress) progress(1.0, 0);
    recording = std::move(taken);
    return {};
}

}  // namespace quorvex
