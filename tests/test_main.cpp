/*
 * Calls InitKeyTables once before any test runs, then returns GoogleTest's result.
 */
#include <gtest/gtest.h>

#include "sort/keys.h"

int main(int argc, char** argv) {
  InitKeyTables();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
