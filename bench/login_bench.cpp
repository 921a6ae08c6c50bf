// Reading the login item's autostart entry when its Exec line is as long as the reading allows (1 MiB):
// each figure beside a floor measured in the same run.
//   - `ExecLine::expanded` on a word of 1 MiB, beside a copy of the same word;
//   - `Login::state` and `Login::follow` (what every start does) on such entries, beside reading the same
//     entry up to its Exec line's text, and beside both on the program's own plain entry. The entries:
//     "%%" only, "%%" between quoted pieces of one word, and "%%" between quoted words.
//
//   - the program's start with such entries, side by side with its own plain entry, in turns: when its page
//     has loaded, how long a SIGTERM sent 4 s after the start takes to end it, and the entry afterwards.
//
//   login_bench [--display :N] [runs, default 5] [path to quillo, default ../bin/quillo beside this program]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "BenchDesktop.h"
#include "core/Globals.h"
#include "platform/FileText.h"
#include "platform/Paths.h"
#include "settings/ExecLine.h"
#include "settings/Login.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t LINE = (1u << 20) - 4096; // room for the entry's other lines within 1 MiB

// The slowest of `runs` runs of `work`, in milliseconds.
double slowest(int runs, const std::function<void()>& work) {
  double most = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Steady::now();
    work();
    most = std::max(most, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  return most;
}

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// The middle value; -1 for none.
double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// `piece` repeated up to `size` bytes.
std::string repeated(const std::string& piece, std::size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + piece.size() <= size)
    text += piece;
  return text;
}

} // namespace

int main(int argc, char** argv) {
  auto display = BenchDesktop::takeDisplay(argc, argv);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  char root[] = "/tmp/quillo-login-bench-XXXXXX";
  g_mkdtemp(root);
  setenv("HOME", root, 1);
  setenv("XDG_CONFIG_HOME", (fs::path(root) / "config").c_str(), 1);
  fillGlobals();
  fs::create_directories(Login::entry().parent_path());

  std::string word = repeated("%%", LINE);
  std::string copy;
  double floor = slowest(runs, [&] { copy = std::string(word.data(), word.size()); });
  double expanded = slowest(runs, [&] { copy = ExecLine::expanded(word); });
  std::printf("ExecLine::expanded, a word of %zu bytes of \"%%%%\": %.2f ms (floor: a copy of it, %.2f ms)\n",
              word.size(), expanded, floor);

  std::string program = Login::execArgument(Paths::executable()->string());
  const std::pair<const char*, std::string> lines[] = {
      {"\"%%\" only", word},
      {"\"%%\" between quoted pieces of one word", program + " " + repeated("\"q\"%%", LINE)},
      {"\"%%\" between quoted words", program + " " + repeated("\"q\" %% ", LINE)},
  };
  std::string plain = Login::entryText(Paths::executable()->string());
  auto timed = [&](const std::string& entry) {
    std::ofstream(Login::entry(), std::ios::binary | std::ios::trunc) << entry;
    // The floor: the entry read as the login item reads it, up to its Exec line's text.
    double read = slowest(runs, [] {
      auto text = readFileText(Login::entry(), 1u << 20);
      GKeyFile* file = g_key_file_new();
      g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr);
      g_free(g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr));
      g_key_file_free(file);
    });
    double state = slowest(runs, [] { Login::state(); });
    double follow = slowest(runs, [] { Login::follow(); });
    std::ifstream in(Login::entry(), std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("state %7.2f ms, follow %7.2f ms (floor: reading it, %5.2f ms), entry %s", state, follow,
                read, after == entry ? "unchanged" : "CHANGED");
  };
  std::printf("%-42s ", "floor: the program's own plain entry");
  timed(plain);
  std::printf("\n");
  for (const auto& [what, line] : lines) {
    std::printf("%-42s ", what);
    timed("[Desktop Entry]\nType=Application\nName=Quillo\nExec=" + line + "\n");
    std::printf(" (%zu bytes)\n", line.size());
  }

  // The program started side by side with the plain entry and with the long ones, in turns.
  fs::path quillo =
      argc > 2 ? fs::path(argv[2]) : Paths::executable()->parent_path().parent_path() / "bin/quillo";
  BenchDesktop desktop(display);
  if (!fs::exists(quillo) || !desktop.start()) {
    std::fprintf(stderr, "no program at %s, or no desktop to start it on\n", quillo.c_str());
    return 1;
  }
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("QUILLO_HOME", root, 1);
  setenv("XDG_DATA_HOME", (fs::path(root) / "data").c_str(), 1);
  setenv("QUILLO_OPEN", "none", 1);
  unsetenv("QUILLO_WEB");
  fs::create_directories(fs::path(root) / ".quillo");
  std::ofstream(fs::path(root) / ".quillo/state.json") << R"({"welcomed": "0"})";
  fs::path eval = fs::path(root) / "eval.js";
  std::ofstream(eval) << "return 0;";
  setenv("QUILLO_EVAL", eval.c_str(), 1);
  std::string named = Login::execArgument(quillo.string());
  const std::pair<const char*, std::string> entries[] = {
      {"the program's own plain entry", Login::entryText(quillo)},
      {"\"%%\" only", "[Desktop Entry]\nType=Application\nExec=" + word + "\n"},
      {"the program, then \"%%\" between quoted words",
       "[Desktop Entry]\nType=Application\nExec=" + named + " " + repeated("\"q\" %% ", LINE) + "\n"},
  };
  std::printf(
      "the program's start, %d in turns: median seconds until its page has loaded; from a SIGTERM 4 s "
      "after the start to its end; the entry afterwards\n",
      runs);
  std::vector<std::vector<double>> loaded(std::size(entries)), quit(std::size(entries));
  std::vector<bool> kept(std::size(entries), true);
  for (int run = 0; run < runs; ++run)
    for (std::size_t e = 0; e < std::size(entries); ++e) {
      std::ofstream(Login::entry(), std::ios::binary | std::ios::trunc) << entries[e].second;
      auto began = Steady::now();
      Process program({quillo.string()});
      if (program.waitFor("[eval] ", 120)) loaded[e].push_back(seconds(Steady::now() - began));
      std::this_thread::sleep_until(began + std::chrono::seconds(4));
      auto asked = Steady::now();
      kill(program.id(), SIGTERM);
      if (program.wait(60)) quit[e].push_back(seconds(Steady::now() - asked));
      kept[e] = kept[e] && readFileText(Login::entry(), 2u << 20) == entries[e].second;
    }
  for (std::size_t e = 0; e < std::size(entries); ++e)
    std::printf("%-46s loaded after %5.2f s, ended %5.2f s after SIGTERM, entry %s\n", entries[e].first,
                median(loaded[e]), median(quit[e]), kept[e] ? "unchanged" : "CHANGED");

  std::error_code error;
  fs::remove_all(root, error);
  return 0;
}
