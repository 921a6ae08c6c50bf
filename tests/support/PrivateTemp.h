#pragma once
// Gives this test program a temporary folder of its own (TMPDIR), set before anything asks for it, so
// tests can check that pack installs leave nothing behind without seeing other programs' files. Include
// it in one file of the program.
#include <cstdlib>
#include <filesystem>

#include <glib.h>

namespace {

struct PrivateTemp {
  PrivateTemp() {
    char pattern[] = "/tmp/quillo-tests-XXXXXX";
    if (g_mkdtemp(pattern)) {
      folder = pattern;
      setenv("TMPDIR", pattern, 1);
    }
  }
  ~PrivateTemp() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
};

const PrivateTemp privateTemp;

} // namespace
