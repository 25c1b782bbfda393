// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the measurement refuses input: a status a program can map to its exit
// code, and a message written for the person who made the recording (what
// was found, where, and what to do about it).

#include <string>
#include <utility>
#include <variant>

namespace quorvex::measure {

enum class Status {
    bad_parameters,          // stimulus or analysis settings out of range
    no_stimulus,             // the recording does not hold the stimulus (or is silent)
    incomplete,              // it holds the sweep, but begins after it or ends before it
    wrong_speed,             // it holds the sweep, but stretched beyond any clock's drift
    dropout,                 // the sweep breaks off into digital silence and resumes: data lost
    clipped,                 // the recording reaches full scale
    too_quiet,               // the sweep stands too little above the noise
    wrong_rate,              // the recording's rate differs and resampling was not asked for
    calibration_unreadable,  // the calibration file cannot be opened or read
    calibration_malformed,   // a line of the calibration file cannot be used
    no_memory,               // buffers or FFT plans could not be obtained
};

struct Error {
    Status status;
    std::string message;
    // What was found, for a caller that says it in a sentence of its own
    // (a live run names the input): "2048 samples of digital silence at
    // 0.929 s, in the middle of the sweep". Empty when the message is all.
    std::string finding = {};
};

// A value or the reason there is none. value() and error() may be called
// only on the matching side (check ok() first).
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
    Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose

    bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<T>(v_); }
    T& value() & { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    const Error& error() const { return std::get<Error>(v_); }

private:
    std::variant<T, Error> v_;
};

}  // namespace quorvex::measure
