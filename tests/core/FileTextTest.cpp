// Whole-file reads of files that others write: regular files up to a size, and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileText.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

TEST(FileText, ReadsRegularFilesUpToTheirCapAndNothingElse) {
  TempHome home;
  const fs::path dir = home.root / "files";
  fs::create_directories(dir);
  struct Case {
    const char *what;
    std::function<void(const fs::path &)> make;
    // A value of nullopt means readFileText must refuse the subject rather than return text.
    std::optional<std::string> read;
  };
  // The cap passed below is 16, so 16 bytes are read and 17 are refused. A link is followed to a
  // regular file but not to a device.
  const Case cases[] = {
      {"a small file", [&](auto &p) { home.write(p, "hello"); }, "hello"},
      {"an empty file", [&](auto &p) { home.write(p, ""); }, ""},
      {"exactly the cap", [&](auto &p) { home.write(p, std::string(16, 'x')); }, std::string(16, 'x')},
      {"one byte over the cap", [&](auto &p) { home.write(p, std::string(17, 'x')); }, std::nullopt},
      {"a link to a small file",
       [&](auto &p) { fs::create_symlink(home.write(dir / "target", "linked"), p); }, "linked"},
      {"missing", [](auto &) {}, std::nullopt},
      {"a dangling link", [&](auto &p) { fs::create_symlink(dir / "nowhere", p); }, std::nullopt},
      {"a folder", [](auto &p) { fs::create_directories(p); }, std::nullopt},
      {"a named pipe", [](auto &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"a link to a device", [](auto &p) { fs::create_symlink("/dev/zero", p); }, std::nullopt},
      {"a huge sparse file",
       [](auto &p) {
         std::ofstream{p}.close();
         // This makes a sparse file of 3 GiB (3 << 30 bytes) with no data written. It must be
         // refused by its size alone.
         fs::resize_file(p, 3ull << 30);
       },
       std::nullopt},
  };
  for (auto &c : cases) {
    const fs::path file = dir / "subject";
    std::error_code ignored;
    // The error code keeps the first pass, when nothing exists yet, from throwing. The removal
    // also clears the folder, link or pipe the previous case left, so each case starts with no
    // subject.
    fs::remove_all(file, ignored);
    c.make(file);
    EXPECT_EQ(readFileText(file, 16), c.read) << c.what;
  }
}
