#pragma once
// A stop asked for by SIGTERM or SIGINT: the program then ends in order,
// having handed on what it took. A second signal ends the process at once,
// by the signal's default action, for a run that cannot finish (an output
// blocked for good, say).

namespace nlx {

// Installs the handlers of SIGTERM and SIGINT. Call once, before any input.
void installStopHandlers();

// True once a stop has been asked for.
bool stopRequested();

// A descriptor that is readable from the moment a stop is asked for, for a
// wait on input to watch beside it; -1 before installStopHandlers.
int stopDescriptor();

}  // namespace nlx
