// Das main aller Testprogramme: wie das von GoogleTest, davor ein eigenes
// Mount-Namespace, solange es noch keinen zweiten Thread gibt.

#include "testhilfen/auslassung.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testhilfen::eigenes_mount_namespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
