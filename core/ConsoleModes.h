#pragma once
// The console modes "--sessions" and "--signals": their line formats and their runs.
#include <optional>
#include <string>

#include "core/State.h"
#include "sessions/Signals.h"

// One "--sessions" line (without the newline). `where` is the deep link, the target application's
// name or "none"; `tty` the target's terminal, when it has one.
std::string sessionLine(const Signals::Info& row, Instant now, const std::string& where,
                        const std::optional<std::string>& tty);
// One "--signals" line (without the newline) for a tracker message, at the local time `time`.
std::string signalLine(const Json& message, const std::string& time);
// The local time of day "HH:mm:ss".
std::string localTimeOfDay(Instant t);

// The modes themselves; neither returns.
[[noreturn]] void runSessionsMode();
[[noreturn]] void runSignalsMode();
