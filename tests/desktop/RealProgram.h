#pragma once
// Running the real program on a private desktop: the desktop (with a window manager) that the tests of
// one test program share, and the result of the page script it was started with (QUILLO_EVAL).
#include <nlohmann/json.hpp>

#include "PrivateDesktop.h"
#include "support/Patience.h"
#include "support/Process.h"

inline PrivateDesktop& managedDesktop() {
  static PrivateDesktop& shared = *new PrivateDesktop(true); // kept for the program: see PrivateDesktop
  return shared;
}

// The value the page script returned, as the program logged it.
inline nlohmann::json evalResult(Process& quillo, double seconds = PATIENCE) {
  if (!quillo.waitFor("\n", seconds) || !quillo.waitFor("[eval] ", seconds) ||
      !quillo.waitFor("\n", PATIENCE))
    return "no [eval] line";
  auto& out = quillo.all();
  size_t at = out.rfind("[eval] ");
  return nlohmann::json::parse(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, false);
}
