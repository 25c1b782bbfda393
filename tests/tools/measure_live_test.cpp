// SPDX-License-Identifier: GPL-3.0-or-later
// quorvex-measure measuring live on a private server: through the null
// sink's monitor (the digital chain, which must read as no system at all),
// through a PipeWire filter-chain biquad (which must read as its analytic
// response), run after run alike; and each way a live measurement fails,
// with its message, its status and no file left behind.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <thread>

#include "tests/output/pulse_server.h"
#include "tests/support/known_filter.h"
#include "tests/tools/run_process.h"

namespace quorvex {
namespace {

using testing_support::PrivatePulseServer;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::kKnownFilterChain;
using testing_support::kSteadyGraph;
using testing_support::ServerKind;

constexpr int kRate = 48000;

// Measures once more when a run was refused for a gap (exit status 4, the
// gap named): the machine's fault, found and reported, not a wrong result.
ProcessResult MeasureWhole(const std::vector<std::string>& args);

struct Row {
    double freq, db, deg;
};

struct ResponseFile {
    bool ok = false;
    double delay = 0;
    std::vector<Row> rows;
    std::string text;
};

ResponseFile Read(const std::string& path) {
    ResponseFile file;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        file.text += line + "\n";
        if (line.rfind("* Delay: ", 0) == 0) file.delay = std::stod(line.substr(9));

        if (line.empty() || line[0] == '*') continue;
        std::istringstream fields(line);
        Row row{};
        if (fields >> row.freq >> row.db >> row.deg) file.rows.push_back(row);
    }
    file.ok = !file.rows.empty();
    return file;
}

ProcessResult Measure(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    ProcessOptions options;
    options.args = {QUORVEX_MEASURE_PATH};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.environment = std::move(environment);
    options.timeout_seconds = 60;
    options.capture_stdout = true;
    return RunProcess(options);
}

ProcessResult MeasureWhole(const std::vector<std::string>& args) {
    ProcessResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = Measure(args);
        if (r.status != 4 || r.err.find("has a gap") == std::string::npos) break;
        std::printf("measured again: %s", r.err.c_str());
    }
    return r;
}

double Wrapped(double degrees) { return std::remainder(degrees, 360.0); }

// The checked band.
bool Checked(double freq) { return freq >= 30 && freq <= 16000; }

// The largest level and phase errors of `file` against `expected`. The chain
// is digital on one clock, so the true delay is a whole number of samples:
// the nearest to the one measured. What the analysis took out beyond it is
// put back into the phase.
std::pair<double, double> Errors(const ResponseFile& file, const std::function<std::complex<double>(double)>& expected) {
    const double fraction = file.delay - std::round(file.delay);
    double db = 0, deg = 0;
    for (const Row& r : file.rows) {
        if (!Checked(r.freq)) continue;
        const std::complex<double> h = expected(r.freq);
        db = std::max(db, std::fabs(r.db - 20 * std::log10(std::abs(h))));
        const double phase = std::arg(h) * 180 / std::numbers::pi + 360 * r.freq * fraction / kRate;
        deg = std::max(deg, std::fabs(Wrapped(r.deg - phase)));
    }
    return {db, deg};
}

// The delay is counted from the output playing the first sample, whichever
// cycle of its own the server started the recording on (PipeWire starts
// the two in the same cycle or a cycle apart, from run to run): run after
// run it is the same within a sample.
void ExpectTheSameDelay(const std::vector<double>& delays) {
    for (const double delay : delays) EXPECT_NEAR(delay, delays.front(), 1.0) << "run to run";
}

TEST(MeasureLive, TheDigitalChainReadsAsNoSystemRunAfterRun) {
    // Float all the way on both servers. (On PipeWire this once came back
    // with blocks replaced about one run in three, while the playback's
    // buffer was 120 ms and ran dry unreported; with a second of it, 20
    // runs of 20 read as no system.)
    PrivatePulseServer server(testing_support::ServerKindFromEnvironment(), kRate, "float32le", kSteadyGraph);
    ASSERT_TRUE(server.ok()) << server.error();
    // Two full runs read as no system and as each other; eight short ones
    // more only for the delay (a 1 s sweep's fade-in reaches above 30 Hz).
    constexpr int kRuns = 10;
    std::vector<ResponseFile> runs;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run + 1);
        const bool full = run < 2;
        const std::string out = (server.dir() + "/response" + QString::number(run) + ".txt").toStdString();
        // The second averages two sweeps, which must change nothing here.
        const ProcessResult r = MeasureWhole({"--loopback", full ? "--seconds=2" : "--seconds=1",
                                              run == 1 ? "--repeat=2" : "--repeat=1", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        runs.push_back(Read(out));
        ASSERT_TRUE(runs.back().ok);
        std::printf("run %d: delay %.3f samples\n", run + 1, runs.back().delay);
        if (!full) continue;
        EXPECT_NE(r.err.find("through 'null.monitor' (Monitor of "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("written to '" + out + "'"), std::string::npos) << r.err;
        if (run == 1) {
            // Both runs find the same delay and the same levels (to the
            // last digit shown: the sweep may lie a cycle of the server
            // further into one recording than into the other).
            const QString delay = QString::number(runs.back().delay, 'f', 2);
            const QRegularExpression averaged("\n\\* Runs: 2 averaged; levels (identical|within 0\\.000 dB of each other "
                                              "\\(largest at [0-9]+ Hz\\)); delays " +
                                              QRegularExpression::escape(delay + " to " + delay) + " samples\n");
            EXPECT_TRUE(averaged.match(QString::fromStdString(runs.back().text)).hasMatch()) << runs.back().text;
        }
        const auto [db, deg] = Errors(runs.back(), [](double) { return std::complex<double>(1); });
        EXPECT_LE(db, 0.05);
        EXPECT_LE(deg, 2.0);
        std::printf("run %d: worst %.4f dB, %.3f degrees\n", run + 1, db, deg);
    }
    ASSERT_EQ(runs[0].rows.size(), runs[1].rows.size());
    double apart = 0;
    for (std::size_t i = 0; i < runs[0].rows.size(); ++i)
        if (Checked(runs[0].rows[i].freq)) apart = std::max(apart, std::fabs(runs[0].rows[i].db - runs[1].rows[i].db));
    EXPECT_LE(apart, 0.02);
    std::vector<double> delays;
    for (const ResponseFile& run : runs) delays.push_back(run.delay);
    ExpectTheSameDelay(delays);
    // Where it comes from: PulseAudio's monitor hands on each sample as the
    // sink mixes it; PipeWire's passes it on one cycle of the graph (1024
    // frames or a power-of-two multiple) after the stream gave it.
    if (server.kind() == ServerKind::pulseaudio) {
        EXPECT_NEAR(delays.front(), 0.0, 1.0);
    } else {
        EXPECT_GE(delays.front(), 1023.0);
        EXPECT_NEAR(std::remainder(delays.front(), 1024), 0.0, 1.0) << delays.front();
    }
}

// PipeWire's built-in peaking biquad between the sink played to and the null
// sink recorded: the textbook filter's response, from the same coefficients
// rounded to float as PipeWire computes them.
TEST(MeasureLive, AKnownFilterInTheChainReadsAsItsAnalyticResponse) {
    if (testing_support::ServerKindFromEnvironment() != ServerKind::pipewire) GTEST_SKIP() << "PipeWire's filter chain";
    constexpr double kFreq = testing_support::kKnownFilterHz, kQ = testing_support::kKnownFilterQ,
                     kGain = testing_support::kKnownFilterGainDb;
    const std::string chain = std::string(kSteadyGraph) + kKnownFilterChain;
    PrivatePulseServer server(ServerKind::pipewire, kRate, "float32le", chain);
    ASSERT_TRUE(server.ok()) << server.error();

    const ProcessResult listed = Measure({"--list-devices"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (const char* line : {"  null  ", "  eq  Known filter", "  null.monitor  "}) {
        SCOPED_TRACE(line);
        EXPECT_NE(listed.out.find(line), std::string::npos) << listed.out << listed.err;
    }

    // The cookbook's peaking filter (Bristow-Johnson), coefficients in float.
    const double A = std::pow(10.0, kGain / 40), w0 = 2 * std::numbers::pi * kFreq / kRate;
    const double alpha = std::sin(w0) / (2 * kQ), a0 = 1 + alpha / A;
    const auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    const double b[3] = {f((1 + alpha * A) / a0), f(-2 * std::cos(w0) / a0), f((1 - alpha * A) / a0)};
    const double a[3] = {1, f(-2 * std::cos(w0) / a0), f((1 - alpha / A) / a0)};
    const auto peaking = [&](double freq) {
        const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * freq / kRate);
        return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
    };
    std::vector<double> delays;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run + 1);
        const std::string out = (server.dir() + "/filter" + QString::number(run) + ".txt").toStdString();
        const ProcessResult r = MeasureWhole({"--output-device=eq", "--input-device=null.monitor", "--seconds=2", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const ResponseFile file = Read(out);
        ASSERT_TRUE(file.ok);
        const auto [db, deg] = Errors(file, peaking);
        EXPECT_LE(db, 0.1);
        EXPECT_LE(deg, 2.0);
        std::printf("run %d: delay %.3f samples, worst %.4f dB, %.3f degrees\n", run + 1, file.delay, db, deg);
        // The filter is there: its peak, 6 dB at 1 kHz.
        const auto at = std::min_element(file.rows.begin(), file.rows.end(),
                                         [](const Row& x, const Row& y) { return std::fabs(x.freq - 1000) < std::fabs(y.freq - 1000); });
        EXPECT_NEAR(at->db, 6.0, 0.1);
        delays.push_back(file.delay);
    }
    ExpectTheSameDelay(delays);
}

// Delays nothing reports, as the way through the air to a microphone is
// not: one shorter than what a run waits for anyway is measured as it is;
// a longer one is found by the level check, and the run waits for it;
// without the level check, the recording ends before the stimulus's tail
// comes in, which is refused rather than analysed as if whole.
TEST(MeasureLive, ADelayNothingReportsIsMeasuredOrRefused) {
    if (testing_support::ServerKindFromEnvironment() != ServerKind::pipewire) GTEST_SKIP() << "PipeWire's filter chain";
    const std::string chain = std::string(kSteadyGraph) + testing_support::KnownDelayChain();
    PrivatePulseServer server(ServerKind::pipewire, kRate, "float32le", chain);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string out = (server.dir() + "/delayed.txt").toStdString();
    const auto measure = [&](const char* sink, bool level_check) {
        QFile::remove(QString::fromStdString(out));
        std::vector<std::string> args = {std::string("--output-device=") + sink, "--input-device=null.monitor", "--seconds=1", "-o", out};
        if (!level_check) args.push_back("--no-level-check");
        return MeasureWhole(args);
    };
    const struct {
        const char* sink;
        bool level_check;
        double seconds;  // beyond "near"
    } measured[] = {
        {"near", false, 0},
        {"late", false, testing_support::kLateSeconds},
        {"very_late", true, testing_support::kVeryLateSeconds},
    };
    double near = 0;
    for (const auto& row : measured) {
        SCOPED_TRACE(row.sink);
        const ProcessResult r = measure(row.sink, row.level_check);
        ASSERT_EQ(r.status, 0) << r.err;
        const ResponseFile file = Read(out);
        ASSERT_TRUE(file.ok);
        if (row.seconds == 0) near = file.delay;
        std::printf("%s: delay %.3f samples\n", row.sink, file.delay);
        EXPECT_NEAR(file.delay - near, row.seconds * kRate, 1.0) << file.delay << " against " << near;
        // A 1 s sweep's fade-in reaches above 30 Hz: flat from 100 Hz.
        double db = 0;
        for (const Row& row_read : file.rows)
            if (row_read.freq >= 100 && row_read.freq <= 16000) db = std::max(db, std::fabs(row_read.db));
        EXPECT_LE(db, 0.05);
    }
    const ProcessResult refused = measure("very_late", false);
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_NE(refused.err.find("ms before the stimulus's tail: the input hears the output later than the server reports "
                               "(the level check finds how much later"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
}

TEST(MeasureLive, EachFailureGivesItsMessageAndStatusAndNoFile) {
    PrivatePulseServer server(testing_support::ServerKindFromEnvironment(), kRate, "float32le");
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_FALSE(server.LoadNullSink("quiet", "Quiet").empty());
    // A second sink whose monitor is recorded while its module is unloaded.
    const std::string doomed = server.LoadNullSink("doomed", "Doomed");
    ASSERT_FALSE(doomed.empty());
    const std::string empty_dir = (server.dir() + "/no-server").toStdString();
    QDir().mkpath(QString::fromStdString(empty_dir));
    const std::string out = (server.dir() + "/response.txt").toStdString();
    // What a row does to the server during its measurement; joined after it.
    std::thread background;
    const struct {
        const char* why;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::function<void()> before;
        int status;
        const char* message;
    } cases[] = {
        {"no server", {"--loopback", "--seconds=1"}, {"XDG_RUNTIME_DIR=" + empty_dir}, {}, 4, "no sound server is running"},
        {"no such output", {"--output-device=nowhere", "--seconds=1"}, {}, {}, 4, "the sound server has no output named 'nowhere'"},
        {"no such input", {"--input-device=nothing", "--seconds=1"}, {}, {}, 4, "the sound server has no input named 'nothing'"},
        {"an input that hears nothing", {"--output-device=null", "--input-device=quiet.monitor", "--seconds=1"}, {}, {}, 3,
         "nothing heard from 'quiet.monitor'"},
        // Turned up by 18 dB (200 % on the server's cubic scale) the monitor
        // goes past full scale.
        // PulseAudio only: PipeWire's monitor taps the sink before its volume.
        {"a clipping input", {"--loopback", "--level=-1", "--seconds=1"}, {},
         [&] { server.Pactl({"set-sink-volume", "null", "200%"}); }, 3, "the input 'null.monitor' (Monitor of Null Output) clips"},
        {"the input removed during the sweep",
         {"--output-device=null", "--input-device=doomed.monitor", "--no-level-check", "--seconds=3"}, {},
         [&] {
             background = std::thread([&] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                 server.Pactl({"unload-module", QString::fromStdString(doomed)});
             });
         },
         4, "the input 'doomed.monitor' went away during the measurement"},
        {"the server killed during the sweep", {"--loopback", "--no-level-check", "--seconds=3"}, {},
         [&] {
             server.Pactl({"set-sink-volume", "null", "100%"});
             background = std::thread([&] {
                 // Somewhere in the sweep: after the start, before its end.
                 std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                 server.KillNow();
             });
         },
         4, "the sound server went away during the measurement"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        if (server.kind() == ServerKind::pipewire && std::string(row.why) == "a clipping input") continue;
        QFile::remove(QString::fromStdString(out));
        if (row.before) row.before();
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"-o", out});
        const ProcessResult r = Measure(args, row.environment);
        if (background.joinable()) background.join();
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
    }
}

}  // namespace
}  // namespace quorvex
