// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plays a signal on one of the sound server's outputs while recording one of
// its inputs, on one connection with the device layer's rules: its own loop
// thread, the open's time limit, and no wait without a limit. Both streams
// run in 32-bit float at their device's own rate and channel count, so the
// server neither resamples nor quantises what is played or recorded (the
// signal goes to every channel of the output; one channel of the input is
// kept).
//
// Both streams are connected corked and set going together once the
// playback's buffer is full, so that the recording begins with the signal;
// the server may still start one a cycle of its own after the other (a
// signal that begins with silence loses nothing of itself then, and
// recording_lead() says by how much). The run ends once the server has
// taken the last sample (as its drain or, often sooner, its counts of the
// playback say) and the input has brought in what it heard meanwhile: one
// more fragment of it, after what the output still held to play (nothing,
// for the output's own monitor). A server or device lost on
// the way, a recording with a gap (the server dropped input it could not
// hand over, or the playback ran dry), a server that stops answering: each
// ends the run with a message and no recording.
//
// A run may be stopped from another thread through its stop token: it
// closes its streams and returns within a tenth of a second.
//
// Thread note: every public call runs on the owner thread; the loop's
// thread fills the recording and feeds the playback.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quorvex {

// One device as the measurement uses it.
struct LiveDevice {
    std::string name;         // the server's name
    std::string description;  // what mixers show
    std::uint32_t rate = 0;   // its own sample rate
    std::uint8_t channels = 0;
    bool is_monitor = false;
};

// How a step ended.
enum class LiveStatus {
    ok,
    no_server,     // no server to connect to, or it refused
    no_answer,     // the server took the connection but did not answer in time
    no_device,     // no output or input of the name asked for
    lost,          // the server or a device went away during the run
    gap,           // the recording lost data, or the playback ran dry
    stuck,         // the server stopped playing or sending the recording
    failed,        // the server refused a stream
    stopped,       // the run was asked to stop
};

struct LiveOutcome {
    LiveStatus status = LiveStatus::ok;
    std::string message;  // what went wrong, for the user; empty when ok
    bool ok() const { return status == LiveStatus::ok; }
};

// The devices to use: a name, or empty for the server's default. With
// `loopback` the input is the monitor of the output (its name is then
// ignored).
struct LiveChoice {
    std::string output;
    std::string input;
    bool loopback = false;
};

// What a run reports while it plays, on the owner thread about ten times a
// second: the share of the signal played so far (0 to 1) and the input's
// peak since the last report (full scale 1).
using LiveProgress = std::function<void(double played, float peak)>;

class LiveMeasurement {
public:
    LiveMeasurement();
    // Lets go of the streams and the connection.
    ~LiveMeasurement();
    LiveMeasurement(const LiveMeasurement&) = delete;
    LiveMeasurement& operator=(const LiveMeasurement&) = delete;

    // Connects to the server and looks up both devices (their rate and
    // channels), within the open's time limit.
    LiveOutcome Open(const LiveChoice& choice);
    // After a successful Open.
    const LiveDevice& output() const;
    const LiveDevice& input() const;
    // Whether the input is the output's own monitor.
    bool input_monitors_output() const;

    // Plays `signal` (at output().rate) on every channel of the output while
    // recording the input, and returns the input's channel `channel` (from 0)
    // in `recording` (at input().rate): from when the playback began (within
    // a cycle of the server) until after the last sample played.
    // `recording` is left empty unless the run is ok. A run may follow
    // another on the same connection. Once `stop` is requested the run
    // ends, stopped.
    LiveOutcome Run(std::span<const float> signal, int channel, std::vector<float>& recording,
                    const LiveProgress& progress = {}, std::stop_token stop = {});
    // When the server reported the last sample of the last ok run played.
    std::chrono::steady_clock::time_point last_played() const;
    // Of the last ok run: how many samples (at input().rate) the recording
    // had taken in, by the server's own counts of both streams, when the
    // output began to play the signal; negative when the recording began
    // later. Both streams are set going together, but the server may start
    // them on different cycles of its own (PipeWire does, from run to
    // run): a delay found in the recording, less this, is the same from run
    // to run. Empty when the server gave no count while both ran (a
    // signal shorter than a tenth of a second).
    std::optional<double> recording_lead() const;
    // How long after the output plays a sample the input brings it in, as
    // a run found it (0 at first): later runs listen that long after the
    // last sample played, less what they wait for anyway. An input that
    // hears the output later than the server says (a delay on the way that
    // nothing reports) is then recorded to the end of the signal.
    void set_input_lag(double seconds);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Names for test output.
const char* ToString(LiveStatus status);

}  // namespace quorvex
