#include <unicode/ucnv.h>

#include "foundation/port/standard_streams.h"
#include "sender/vornel.h"

int main(int argc, char** argv) {
  nlx::reserveStandardStreams();
  ucnv_setDefaultName("UTF-8");
  return nlx::vornelMain(argc, argv);
}
