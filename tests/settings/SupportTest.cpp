// The feedback e-mail: its agent line, log tail, body, subject and address; the system line's sources.
#include <fstream>

#include <gtest/gtest.h>

#include "characters/Pets.h"
#include "core/Globals.h"
#include "settings/Support.h"
#include "support/TempHome.h"

namespace {

std::string lines(int from, int to, const std::string& prefix = "line ") {
  std::string text;
  for (int i = from; i <= to; ++i)
    text += prefix + std::to_string(i) + "\n";
  return text;
}

} // namespace

TEST(Support, AgentNames) {
  EXPECT_EQ(agentName("codex"), "Codex \u00B7 ChatGPT");
  EXPECT_EQ(agentName("claude"), "Claude Code");
  // An id with no known display name comes back unchanged.
  EXPECT_EQ(agentName("robot"), "robot");
}

TEST(Support, AgentLineInTrackerOrder) {
  std::map<std::string, bool> on{{"claude", true}, {"codex", true}, {"copilot", true}, {"grok", true}};
  auto copilotOff = on;
  copilotOff["copilot"] = false;
  // Each case holds the agents found, the on/off switches and the expected line. Agents always
  // come in the same fixed order. A found agent gets ✓, plus " (off)" when its switch is false; an
  // agent not found gets –. An agent with no switch entry, as in the third case, gets no " (off)".
  const std::tuple<std::set<std::string>, std::map<std::string, bool>, std::string> cases[] = {
      {{"claude", "codex", "copilot"},
       copilotOff,
       "Claude Code ✓, Codex · ChatGPT ✓, GitHub Copilot ✓ (off), Grok Build –"},
      {{}, on, "Claude Code –, Codex · ChatGPT –, GitHub Copilot –, Grok Build –"},
      {{"grok"}, {}, "Claude Code –, Codex · ChatGPT –, GitHub Copilot –, Grok Build ✓"},
  };
  for (auto& [found, switches, line] : cases)
    EXPECT_EQ(Support::agentLine(found, switches), line);
}

TEST(Support, LogTail) {
  TempHome home;
  std::string longLine(300, 'x');
  std::string wide;
  for (int i = 0; i < 250; ++i)
    wide += "é";
  // A 300-byte line is cut to 200 bytes. 250 "é" (500 bytes) are cut to 200 characters, which is
  // 400 bytes. An invalid byte makes the whole tail empty, even the valid "a".
  const std::tuple<const char*, std::string, std::vector<std::string>> cases[] = {
      {"five", lines(1, 5), {"line 1", "line 2", "line 3", "line 4", "line 5"}},
      {"empty lines skip", "a\n\n\nb\n\n", {"a", "b"}},
      {"no final feed", "a\nb", {"a", "b"}},
      {"long", longLine + "\n", {std::string(200, 'x')}},
      {"characters, not bytes", wide, {wide.substr(0, 400)}},
      {"not utf-8", "a\n\xff\xfe\n", {}},
  };
  for (auto& [name, text, tail] : cases)
    EXPECT_EQ(Support::logTail(home.write("app.log", text)), tail) << name;
  // Blank lines do not count toward the tail, so 500 lines followed by two empty ones keep the
  // last 20 non-empty lines, 481 to 500.
  auto many = Support::logTail(home.write("app.log", lines(1, 500) + "\n\n"));
  ASSERT_EQ(many.size(), 20u);
  EXPECT_EQ(many.front(), "line 481");
  EXPECT_EQ(many.back(), "line 500");
  EXPECT_TRUE(Support::logTail(home.root / "missing.log").empty());

  // A log far larger than the memory (a sparse file) is read from its end only.
  auto huge = home.write("huge.log", "");
  // Makes a 1 TiB sparse file, so reading the whole file into memory would fail. Only the two
  // lines appended after it are expected back.
  std::filesystem::resize_file(huge, 1ull << 40);
  std::ofstream(huge, std::ios::binary | std::ios::app) << "\n10:00:00 one\n10:00:01 two\n";
  EXPECT_EQ(Support::logTail(huge), (std::vector<std::string>{"10:00:00 one", "10:00:01 two"}));
}

TEST(Support, BodyAndSubject) {
  TempHome home;
  StringTable t{{"feedback.prompt", "What happened?"},
                {"feedback.log", "Recent log:"},
                {"feedback.subject", "Quillo {v} feedback ({v})"}};
  Support::System system{"Debian GNU/Linux 13 (trixie)", "6.12.0-1-amd64", "x86_64"};
  std::string v = Pets::appVersion();
  // Expected order: the prompt, two empty lines, "---", the version and system parts joined by " ·
  // " with "Linux " before the kernel, the agent line, "pet: " and the pet, an empty line, then
  // the log heading and its lines.
  EXPECT_EQ(Support::body(t, system, "Claude Code ✓", "jelly", {"10:00:00 one", "10:00:01 two"}),
            "What happened?\n\n\n---\nQuillo " + v +
                " · Debian GNU/Linux 13 (trixie) · Linux 6.12.0-1-amd64 · x86_64\n"
                "Claude Code ✓\npet: jelly\n\nRecent log:\n10:00:00 one\n10:00:01 two");
  EXPECT_EQ(Support::body({}, system, "", "", {}),
            "\n\n\n---\nQuillo " + v +
                " · Debian GNU/Linux 13 (trixie) · Linux 6.12.0-1-amd64 · x86_64\n\npet: \n\n")
      << "missing keys leave empty lines";
  // Each "{v}" becomes the app version. With no subject key the subject falls back to "Quillo "
  // and the version.
  EXPECT_EQ(Support::subject(t), "Quillo " + v + " feedback (" + v + ")");
  EXPECT_EQ(Support::subject({}), "Quillo " + v);
}

TEST(Support, MailtoEncoding) {
  // Only letters, digits and "-._~" stay as they are. Every other byte becomes % and two uppercase
  // hex digits, so a multi-byte UTF-8 character becomes one escape per byte.
  const std::pair<std::string, std::string> cases[] = {
      {"a b\nc", "a%20b%0Ac"},
      {"?&=#+/%", "%3F%26%3D%23%2B%2F%25"},
      {"Az09-._~", "Az09-._~"},
      {"✓ ·", "%E2%9C%93%20%C2%B7"},
  };
  for (auto& [text, encoded] : cases)
    EXPECT_EQ(Support::encode(text), encoded) << text;
  EXPECT_EQ(Support::mailto("Hi there", "a\nb"),
            "mailto:" + Support::email + "?subject=Hi%20there&body=a%0Ab");
}

TEST(Support, DistributionFromOsRelease) {
  // PRETTY_NAME is preferred; without it, NAME and VERSION_ID joined by a space are used. Single
  // or double quotes and backslash escapes are removed, lines starting with # are skipped, and
  // text without a known key gives "".
  const std::pair<const char*, std::string> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"13\"\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n",
       "Debian GNU/Linux 13 (trixie)"},
      {"NAME=Fedora\nVERSION_ID=41\n", "Fedora 41"},
      {"# comment\nPRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Gentoo\n", "Gentoo"},
      {"garbage", ""},
  };
  for (auto& [text, name] : cases)
    EXPECT_EQ(Support::distribution(text), name) << text;
  // Reads the running machine, so only non-empty values can be checked.
  auto system = Support::system();
  EXPECT_FALSE(system.distribution.empty());
  EXPECT_FALSE(system.kernel.empty());
  EXPECT_FALSE(system.machine.empty());
}

TEST(Support, LinksAreAbsolute) {
  // g_uri_is_valid with no flags accepts only absolute URIs.
  for (auto& link : {Support::site, Support::discord})
    EXPECT_TRUE(g_uri_is_valid(link.c_str(), G_URI_FLAGS_NONE, nullptr)) << link;
  EXPECT_NE(Support::email.find('@'), std::string::npos);
  EXPECT_EQ(Support::logFile(), DATA_DIR / "app.log");
}
