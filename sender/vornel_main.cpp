#include <csignal>

#include <unicode/ucnv.h>

#include "foundation/port/standard_streams.h"
#include "sender/vornel.h"

int main(int argc, char** argv) {
  nlx::reserveStandardStreams();
  ucnv_setDefaultName("UTF-8");
  // A reader that goes away (vornel console://stdout | head -1) makes the
  // write fail, a failed send that leaves the message unsettled, instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return nlx::vornelMain(argc, argv);
}
