// SPDX-License-Identifier: GPL-3.0-or-later
// Playing and recording at once on a private server, through the null
// sink's monitor: the recording holds every sample played, in float and
// unchanged, with silence before it; the devices are the ones asked for;
// a server killed, an output removed or a server that stops answering
// during the run ends it with its message and no recording.

#include "output/live_measurement.h"

#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

#include "tests/output/pulse_server.h"

namespace quorvex {
namespace {

using testing_support::PrivatePulseServer;

constexpr int kRate = 48000;

// Half a second of noise between 1/4 and 1/2 of full scale in either sign,
// every value exact in float: where it lies in a recording is unmistakable.
std::vector<float> Signal() {
    std::mt19937 random(29);
    std::uniform_int_distribution<int> value(1 << 13, 1 << 14);
    std::vector<float> signal(kRate / 2);
    for (float& v : signal) v = static_cast<float>(value(random) * (random() % 2 ? 1 : -1)) / 32768.0f;
    return signal;
}

TEST(LiveMeasurement, RecordsTheMonitorOfWhatItPlaysSampleForSample) {
    // Float all the way on PulseAudio too.
    PrivatePulseServer server(testing_support::ServerKindFromEnvironment(), kRate, "float32le");
    ASSERT_TRUE(server.ok()) << server.error();
    LiveMeasurement measurement;
    const LiveOutcome opened = measurement.Open({"null", "", true});
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(measurement.output().name, "null");
    EXPECT_EQ(measurement.input().name, "null.monitor");
    EXPECT_TRUE(measurement.input().is_monitor);
    EXPECT_EQ(measurement.output().rate, static_cast<std::uint32_t>(kRate));
    EXPECT_EQ(measurement.input().rate, static_cast<std::uint32_t>(kRate));
    EXPECT_FALSE(measurement.output().description.empty());

    const std::vector<float> signal = Signal();
    // Played after a fifth of a second of silence, as a stimulus begins:
    // the server may start the recording a cycle after the playback.
    std::vector<float> played(kRate / 5, 0.0f);
    played.insert(played.end(), signal.begin(), signal.end());
    // Two runs on one connection, each on both channels of the monitor.
    std::vector<double> delays;
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        std::vector<float> recording;
        int reports = 0;
        float loudest = 0;
        const LiveOutcome run = measurement.Run(played, channel, recording, [&](double share, float peak) {
            EXPECT_GE(share, 0);
            EXPECT_LE(share, 1);
            loudest = std::max(loudest, peak);
            ++reports;
        });
        ASSERT_TRUE(run.ok()) << run.message;
        EXPECT_GE(reports, 3);
        EXPECT_FLOAT_EQ(loudest, 0.5f);
        const auto at = std::search(recording.begin(), recording.end(), signal.begin(), signal.end());
        ASSERT_NE(at, recording.end()) << "the signal is not in the recording whole and unchanged";
        // Silence before it: the recording began first. Something after
        // it: the recording ended once it was all in (on a monitor, which
        // gets each sample as it is mixed, soon after).
        EXPECT_TRUE(std::all_of(recording.begin(), at, [](float v) { return v == 0; }));
        EXPECT_GT(recording.end() - (at + static_cast<std::ptrdiff_t>(signal.size())), 0);
        // Where the signal lies in the recording, less how far the
        // recording had got when the playback began, by the server's
        // counts: the monitor's own delay.
        ASSERT_TRUE(measurement.recording_lead().has_value());
        delays.push_back(static_cast<double>(at - recording.begin()) - kRate / 5 - *measurement.recording_lead());
    }
    // The same in both runs, whichever cycle each stream began on: none on
    // PulseAudio, whose monitor hands on each sample as the sink mixes it;
    // one cycle of PipeWire's graph (a power of two of frames).
    EXPECT_NEAR(delays[1], delays[0], 1.0);
    if (server.kind() == testing_support::ServerKind::pulseaudio) {
        EXPECT_NEAR(delays[0], 0.0, 1.0);
    } else {
        EXPECT_GE(delays[0], 1023.0);
        EXPECT_NEAR(std::remainder(delays[0], 1024), 0.0, 1.0) << delays[0];
    }
}

TEST(LiveMeasurement, TheDefaultsAreTheServersAndUnknownNamesAreRefused) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string default_source = server.Pactl({"get-default-source"});
    {
        LiveMeasurement measurement;
        ASSERT_TRUE(measurement.Open({}).ok());
        EXPECT_EQ(measurement.output().name, "null");
        EXPECT_EQ(measurement.input().name + "\n", default_source);
    }
    const struct {
        const char* why;
        LiveChoice choice;
        const char* message;
    } refused[] = {
        {"no such output", {"nowhere", "", false}, "the sound server has no output named 'nowhere'"},
        {"no such input", {"", "nothing", false}, "the sound server has no input named 'nothing'"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.why);
        LiveMeasurement measurement;
        const LiveOutcome opened = measurement.Open(row.choice);
        EXPECT_EQ(opened.status, LiveStatus::no_device);
        EXPECT_EQ(opened.message, row.message);
    }
}

// What happens to the server a third of the way through the run, and how
// the run must end.
TEST(LiveMeasurement, TroubleDuringARunEndsItWithItsMessageAndNoRecording) {
    const struct {
        const char* why;
        std::function<void(PrivatePulseServer&)> trouble;
        LiveStatus status;
        const char* message_start;
    } cases[] = {
        {"server killed", [](PrivatePulseServer& s) { s.KillNow(); }, LiveStatus::lost,
         "the sound server went away during the measurement"},
        // PipeWire's null sink lives in its configuration and cannot be
        // unloaded through the protocol: PulseAudio only.
        {"output and its monitor removed", [](PrivatePulseServer& s) { s.Pactl({"unload-module", "module-null-sink"}); },
         LiveStatus::lost, "the "},
        {"server stops answering", [](PrivatePulseServer& s) { s.Freeze(); }, LiveStatus::stuck, "the sound server stopped"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        PrivatePulseServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        if (server.kind() == testing_support::ServerKind::pipewire && std::string(row.why) == "output and its monitor removed")
            continue;
        LiveMeasurement measurement;
        ASSERT_TRUE(measurement.Open({"", "", true}).ok());
        std::vector<float> signal(3 * measurement.output().rate, 0.25f);
        std::vector<float> recording{1.0f};
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        const LiveOutcome run = measurement.Run(signal, 0, recording, [&](double played, float) {
            if (played > 0.3 && !done) {
                done = true;
                row.trouble(server);
            }
        });
        server.Thaw();
        EXPECT_TRUE(done);
        EXPECT_EQ(run.status, row.status) << run.message;
        EXPECT_EQ(run.message.rfind(row.message_start, 0), 0u) << run.message;
        EXPECT_TRUE(recording.empty());
        // Bounded: the signal's 3 s, the limit of 3 s beyond it, and slack.
        EXPECT_LT(clock.elapsed(), 8000);
    }
}

}  // namespace
}  // namespace quorvex
