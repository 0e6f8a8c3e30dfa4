// The main of every unit-test program: the programs of the system use UTF-8
// as their default code page, and so do their tests, whatever the locale.

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

int main(int argc, char** argv) {
  ucnv_setDefaultName("UTF-8");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
