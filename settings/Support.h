#pragma once
// The product's links, the log file and the feedback e-mail. The e-mail is prepared, not sent: its
// "mailto:" address goes to the default mail program, where the user writes and sends the message.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Locale.h"

// The agents' display names; every user shows the id itself for an id without one.
std::string agentName(const std::string& id);

struct Support {
  // Build settings (QUILLO_SITE, QUILLO_SUPPORT_EMAIL, QUILLO_COMMUNITY).
  static const std::string site;
  static const std::string email;
  static const std::string discord;
  static std::filesystem::path logFile(); // DATA_DIR/app.log

  // Each of these hands its address to the desktop's program for it. When no program takes it (no browser,
  // mail program or file manager is set up), one log line, and an alert names what could not be opened
  // (the address or the log's path), so the user can copy it.
  //
  // Opens a web address (the site, the community) in the default browser.
  static void openLink(const std::string& address);
  // Shows the log file selected in the file manager, or opens its folder when no file manager answers.
  static void showLog();
  // Composes the feedback e-mail and hands it to the default mail program.
  static void report();

  // --- The pieces of the e-mail -----------------------------------------------------------------------
  // What the system line says about this machine.
  struct System {
    std::string distribution; // from os-release, "Linux" when it says nothing
    std::string kernel;       // uname's release
    std::string machine;      // uname's machine
  };
  static System system();
  // The "PRETTY_NAME" of an os-release text (else NAME and VERSION_ID); empty when it names none.
  static std::string distribution(const std::string& osRelease);
  // "Claude Code ✓, Codex · ChatGPT –, …" over every agent, in the tracker's order.
  static std::string agentLine(const std::set<std::string>& found,
                               const std::map<std::string, bool>& switches);
  // The last 20 non-empty lines of a log, each cut to 200 characters, from its last LOG_TAIL_MAX bytes
  // (a line that begins before them is left out); none when they are unreadable or not UTF-8.
  static std::vector<std::string> logTail(const std::filesystem::path& file);
  static constexpr std::size_t LOG_TAIL_MAX = 1u << 20;
  static std::string body(const StringTable& t, const System& system, const std::string& agents,
                          const std::string& petId, const std::vector<std::string>& tail);
  static std::string subject(const StringTable& t);
  // Everything but the unreserved characters of RFC 3986 as %XX of its UTF-8 bytes.
  static std::string encode(const std::string& text);
  static std::string mailto(const std::string& subject, const std::string& body);
};
