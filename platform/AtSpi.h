#pragma once
// Accessibility through AT-SPI 2, spoken over D-Bus with GIO.
//
// Not through libatspi: that library keeps one process-wide connection and cache, which GTK's own
// accessibility bridge in this process drives from the main loop, while the watcher reads from a thread
// of its own. A private connection to the accessibility bus shares nothing, asks the application afresh
// at every read (the cache of a library that hears no change events goes stale) and gets a whole child
// list in one call.
#include "platform/Accessibility.h"

#include <map>
#include <memory>
#include <string>

#include <gio/gio.h>

class AtSpi final : public Accessibility {
public:
  AtSpi();
  ~AtSpi() override;
  AtSpi(const AtSpi&) = delete;
  AtSpi& operator=(const AtSpi&) = delete;

  bool trusted() override;
  std::optional<bool> trustKnown() override;
  void prompt() override;
  bool openSettings() override;
  std::vector<Element> applications(const std::vector<std::string>& names, double timeout) override;
  std::shared_ptr<void> readFirst(const std::vector<FirstRead>& reads) override;

private:
  // The connection to the accessibility bus, opened at first use and again after it closed.
  std::shared_ptr<GDBusConnection> accessibilityBus();
  // Whether the application at `busName` is known under one of `names`.
  bool known(GDBusConnection* bus, const std::string& busName, const std::vector<std::string>& names,
             int timeoutMs);

  // The trust check's last answer, kept until the session bus signals a change.
  struct Trust;
  std::unique_ptr<Trust> trust;

  std::shared_ptr<GDBusConnection> bus;
  // Unique bus names are never reused on one bus, so an application's answer holds while it runs.
  std::map<std::string, bool> matched;
};
