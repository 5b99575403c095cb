// The test host's programs take the plugin module to load as their first argument.
#include <gtest/gtest.h>

#include <cstdio>

#include "vst_host.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PLUGIN_MODULE [gtest options]\n", argv[0]);
    return 2;
  }
  Vst_Module::path = argv[1];
  return RUN_ALL_TESTS();
}
