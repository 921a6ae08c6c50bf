#pragma once
// The tracker's tables, opened to tests (and benchmarks) that set up a case or check what a step left.
// The program itself goes through the tracker's operations.
#include "sessions/Signals.h"

class SignalsProbe {
public:
  explicit SignalsProbe(Signals& signals)
      : offsets(signals.offsets), ticks(signals.ticks), rescanning(signals.rescanning),
        tracked(signals.tracked), helpers(signals.helpers), helperIds(signals.helperIds),
        sessions(signals.sessions), meta(signals.meta), titles(signals.titles), agg(signals.agg),
        roots(signals.roots), missing(signals.missing), rootOf(signals.rootOf),
        fileSource(signals.fileSource), timers(signals.timers) {}

  std::map<std::string, std::uint64_t>& offsets;
  int& ticks;
  bool& rescanning;
  std::map<std::string, Signals::Tracked>& tracked;
  std::set<std::string>& helpers;
  std::set<std::string>& helperIds;
  std::map<std::string, Signals::Session>& sessions;
  std::map<std::string, Signals::Meta>& meta;
  std::map<std::string, Signals::Title>& titles;
  Signals::Agg& agg;
  std::vector<std::unique_ptr<Signals::Root>>& roots;
  std::vector<Signals::Missing>& missing;
  std::map<std::string, std::string>& rootOf;
  std::map<std::string, std::string>& fileSource;
  std::vector<Timer>& timers;
};
