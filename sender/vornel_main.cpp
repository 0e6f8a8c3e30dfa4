#include <unicode/ucnv.h>

#include "sender/vornel.h"

int main(int argc, char** argv) {
  ucnv_setDefaultName("UTF-8");
  return nlx::vornelMain(argc, argv);
}
