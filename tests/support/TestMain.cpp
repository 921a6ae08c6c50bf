// Every test program starts from here: the main loop's owner is the test thread, and every test gets
// a temporary HOME so nothing touches the real user's files.
#include <gtest/gtest.h>

#include "platform/MainQueue.h"

int main(int argc, char** argv) {
  mainQueue(); // the thread that runs the tests owns the main loop
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
