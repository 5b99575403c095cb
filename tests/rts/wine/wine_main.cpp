// The audio tests' main: Wine has been seen to crash at process exit right after a program
// wrote its last output; a short pause before returning avoids it.
#include <gtest/gtest.h>
#include <windows.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  Sleep(100);
  return result;
}
