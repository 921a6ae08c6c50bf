#pragma once
// Runs the main loop until what was queued on it so far (`mainQueue().async`) has run: a later turn of the
// loop, however long a busy machine takes to come to it, where a fixed wait may end before the loop turned.
#include <memory>

#include <gtest/gtest.h>

#include "Patience.h"
#include "platform/MainQueue.h"

inline void runQueued() {
  auto reached = std::make_shared<bool>(false);
  mainQueue().async([reached] { *reached = true; }); // after everything queued before it
  EXPECT_TRUE(runMainLoopUntil([&] { return *reached; }, PATIENCE)) << "the main loop never came to it";
}
