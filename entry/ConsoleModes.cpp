/*
 * Builds and runs the console modes. Each run creates a `Signals` tracker, lets the optional
 * `lend` hook attach desktop sources to it, starts it, and then runs the main loop. "--sessions"
 * prints one `sessionLine` per tracked row a second later and exits. "--signals" prints one
 * `signalLine` per tracker message until the process is killed. `plain` and `field` turn message
 * values into text.
 */
#include "entry/ConsoleModes.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/MainQueue.h"
#include "sessions/Jump.h"

namespace {

// A message value as plain text: a number in decimal, a text as it stands.
std::string plain(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_float()) {
    double d = value.get<double>();
    // A float without a fraction prints as an integer (3.0 gives "3"); 2.5 goes through "%g" and
    // gives "2.5".
    if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", d);
    return buffer;
  }
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_null()) return "";
  // Arrays and objects come out as compact JSON.
  return value.dump();
}

std::string field(const Json& message, const char* key, const std::string& missing) {
  // A message that is not an object gives the `missing` text for every field.
  if (!message.is_object()) return missing;
  auto it = message.find(key);
  return it == message.end() ? missing : plain(*it);
}

} // namespace

std::string localTimeOfDay(Instant t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string sessionLine(const Signals::Info& row, Instant now, const std::string& where,
                        const std::optional<std::string>& tty) {
  // Whole minutes, truncated: 150 seconds is 2.5 minutes, printed as "2 min".
  auto minutes = static_cast<long long>(std::chrono::duration<double>(now - row.lastActivity).count() / 60.0);
  std::string line = row.label().value_or(row.agent);
  line += " " + (row.chat() ? "(chat: " + row.project + ")" : row.project);
  line += " " + (row.title ? "\u201C" + *row.title + "\u201D" : std::string("-"));
  line += " " + row.status;
  line += " " + std::to_string(minutes) + " min";
  line += " " + row.host.value_or("-");
  line += " -> " + where;
  line += " " + tty.value_or("");
  return line;
}

std::string signalLine(const Json& message, const std::string& time) {
  // Only the text "waiting" counts; any other or absent "kind" gives a state line.
  bool waiting = message.is_object() && message.value("kind", Json()) == Json("waiting");
  if (waiting) {
    std::string ask = field(message, "ask", "");
    // `field` also turns numbers into text, so the ask must be a string and not empty: "ask": 5
    // prints no "(asks: …)".
    bool hasAsk = message.contains("ask") && message["ask"].is_string() && !ask.empty();
    return time + " waiting " + field(message, "count", "0") + " " + field(message, "project", "") + " " +
           (hasAsk ? "(asks: " + ask + ")" : std::string());
  }
  // The key alone decides; "busy": null prints "(busy )".
  bool busy = message.is_object() && message.contains("busy");
  return time + " " + field(message, "source", "-") + " " + field(message, "state", "-") + " " +
         (busy ? "(busy " + field(message, "busy", "") + ")" : std::string());
}

void runSessionsMode(const Lend& lend) {
  // Neither mode returns, so the tracker lives until the process exits.
  Signals signals;
  // The lent sources are attached before `start`, so the first reading already uses them.
  if (lend) lend(signals);
  signals.start();
  // Capturing `signals` by reference holds because this function never returns; the `exit` inside
  // the callback ends the run.
  mainQueue().after(1.0, [&signals] {
    // One process table is read per run and shared by every row's target lookup.
    Jump::Processes table = Jump::processes();
    Instant now = Clock::now();
    for (const auto& row : signals.list()) {
      auto target = Jump::target(row, &table);
      std::string where = "none";
      // A deep link takes precedence over the target application's name.
      if (auto link = Jump::link(row)) {
        where = *link;
      } else if (target && target->app.name) {
        where = *target->app.name;
      }
      std::string line = sessionLine(row, now, where, target ? target->tty : std::nullopt) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
    std::exit(0);
  });
  runMainLoop();
  std::exit(0);
}

void runSignalsMode(const Lend& lend) {
  // Line-buffered, so each line appears at once even when standard output is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Signals signals;
  if (lend) lend(signals);
  // Set before `start`, so the handler is in place for every message.
  signals.onSignal = [](const Signals::Message& message) {
    std::string line = signalLine(message, localTimeOfDay(Clock::now())) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  signals.start();
  std::printf("ready. states: hands-on | hands-off | thinking | tool | approval | done | rest | idle\n");
  runMainLoop();
  std::exit(0);
}
