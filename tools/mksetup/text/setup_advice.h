// What a setup program will do with what it is packed with, told to the packer's user beforehand,
// since the program itself reports nothing about it: how long its pauses alone will last, and
// whether a stock Windows runs its launch file at all.
#pragma once

#include <cstdint>
#include <string>

// Above this the pauses earn a warning at pack time.
constexpr uint64_t kPauseWarningMilliseconds = 10000;

// The milliseconds that a run nobody cancels spends in its cancel polls with `fileCount` files,
// however fast the machine.
uint64_t PauseMilliseconds(uint64_t fileCount);

// "10.1 s" below a minute, "11 min 30 s" from there (whole seconds, rounded down).
std::string FormatDuration(uint64_t milliseconds);

// How long the pauses take, and where that comes from, for `list`.
std::string PauseEstimate(uint64_t fileCount);

// What pack says when the pauses of `fileCount` files last longer than kPauseWarningMilliseconds,
// with the way out; empty otherwise.
std::string PauseWarning(uint64_t fileCount);

// What pack says when a stock Windows has no "open" action for the launch file's type, or opens it
// without running it; empty when it runs it. `launch` is the name as the user typed it (UTF-8,
// '/' or '\' between folders).
std::string LaunchWarning(const std::string& launch);
