#pragma once
// The updater's own windows for a check the user started: an update available (its version and notes;
// install and relaunch, later, skip this version), up to date, or what went wrong.
#include <functional>

#include "shell/Alert.h"

namespace UpdateWindows {
// Hands the updater these windows, each shown through `show`.
void install(std::function<Alert::Answer(const Alert&)> show = Alert::ask);
} // namespace UpdateWindows
