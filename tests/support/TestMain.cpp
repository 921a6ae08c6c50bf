// Every test program starts from here: the main loop's owner is the test thread, and every test gets
// a temporary HOME so nothing touches the real user's files.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/MainQueue.h"

int main(int argc, char** argv) {
  // The tests expect the program's words, and the system's (error messages), in English whatever the
  // contributor's language. The language comes from LANGUAGE first, then LC_ALL, LC_MESSAGES and LANG;
  // set here before anything reads them, it holds for every program a test starts, which inherit this
  // environment. A test of another language chooses it itself.
  unsetenv("LANGUAGE");
  unsetenv("LC_MESSAGES");
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANG", "C.UTF-8", 1);
  // A web page that plays sounds starts its media framework, which reads the list of its plug-ins from the
  // user's cache, or makes it by loading every plug-in, seconds of work on a busy machine. Every test has
  // a new home; one list kept beside the test programs serves them all.
  setenv("GST_REGISTRY_1_0",
         (std::filesystem::path(QUILLO_BINARY).parent_path().parent_path() / "tests/gstreamer-registry.bin")
             .c_str(),
         0);
  mainQueue(); // the thread that runs the tests owns the main loop
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
