// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PipeWire set up for measuring live on a private server: a graph steady
// enough on these 2-core machines, a known filter in the chain (a sink "eq"
// whose output passes PipeWire's built-in peaking biquad into the null
// sink, whose monitor is recorded), and known delays in it. Each is handed
// to PrivatePulseServer as its extra configuration.

#include <string>

namespace quorvex::testing_support {

// PipeWire's graph at 1024-frame cycles or more: with the shorter ones the
// streams would drive, it drops or replaces whole blocks on these 2-core
// machines, for every client alike (a replaced block keeps the length, so
// no client can tell).
inline constexpr char kSteadyGraph[] = R"(
context.properties = {
    default.clock.min-quantum = 1024
}
)";

// The filter: a peaking biquad at kKnownFilterHz, Q kKnownFilterQ, gain
// kKnownFilterGainDb, as the cookbook's (Bristow-Johnson) formulas give it,
// its coefficients computed in float.
inline constexpr double kKnownFilterHz = 1000, kKnownFilterQ = 2, kKnownFilterGainDb = 6;
inline constexpr char kKnownFilterChain[] = R"(
context.modules = [
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Known filter"
      media.name = "Known filter"
      filter.graph = {
        nodes = [
          { type = builtin name = eq label = bq_peaking
            control = { "Freq" = 1000.0 "Q" = 2.0 "Gain" = 6.0 } }
        ]
      }
      audio.channels = 2
      audio.position = [ FL FR ]
      capture.props = { node.name = "eq" media.class = Audio/Sink }
      playback.props = { node.name = "eq_out" node.passive = true
                         target.object = "null" node.target = "null" }
    }
  }
]
)";

// Known delays: sinks whose output passes PipeWire's built-in delay line
// into the null sink, by whole samples at the graph's rate (no
// interpolation at these lengths): "near" none, "late" kLateSeconds,
// "very_late" kVeryLateSeconds. Nothing reports these delays to clients, as
// nothing reports the way through the air to a microphone.
inline constexpr double kLateSeconds = 0.02, kVeryLateSeconds = 0.4;
inline std::string KnownDelayChain() {
    const struct {
        const char* name;
        const char* description;
        double seconds;
    } lines[] = {{"near", "Near", 0}, {"late", "Late", kLateSeconds}, {"very_late", "Very late", kVeryLateSeconds}};
    std::string modules = "context.modules = [\n";
    for (const auto& line : lines) {
        const std::string name = line.name;
        modules += R"conf(  { name = libpipewire-module-filter-chain
    args = {
      node.description = ")conf" + std::string(line.description) + R"conf("
      filter.graph = { nodes = [ { type = builtin name = d label = delay config = { "max-delay" = 1.0 }
                                   control = { "Delay (s)" = )conf" + std::to_string(line.seconds) + R"conf( } } ] }
      audio.channels = 2
      audio.position = [ FL FR ]
      capture.props = { node.name = ")conf" + name + R"conf(" media.class = Audio/Sink }
      playback.props = { node.name = ")conf" + name + R"conf(_out" node.passive = true target.object = "null" node.target = "null" }
    }
  }
)conf";
    }
    return modules + "]\n";
}

}  // namespace quorvex::testing_support
