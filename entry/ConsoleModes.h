#pragma once
// The console modes "--sessions" and "--signals": their line formats and their runs.
#include <functional>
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

// What the desktop layers lend a console mode's tracker where a display exists (the idle source, the
// running applications). This library links no desktop layer; `main` passes them in.
using Lend = std::function<void(Signals&)>;

// The modes themselves; neither returns. "--sessions" prints the list about a second after the start and
// exits with status 0; "--signals" prints one line per tracker message until the process is killed.
[[noreturn]] void runSessionsMode(const Lend& lend = {});
[[noreturn]] void runSignalsMode(const Lend& lend = {});
