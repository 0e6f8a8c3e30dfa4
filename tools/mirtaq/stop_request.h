#pragma once
// A stop asked for by SIGTERM or SIGINT. The run then takes no more input,
// sends what it has taken and ends in order, with its closing report. A
// second signal ends the process at once, for a run that cannot finish.

namespace nlx::mirtaq {

// Installs the handlers of SIGTERM and SIGINT. Call once, before any input.
void installStopHandlers();

// True once a stop has been asked for.
bool stopRequested();

// A descriptor that is readable from the moment a stop is asked for, for a
// wait on input to watch beside it; -1 before installStopHandlers.
int stopDescriptor();

}  // namespace nlx::mirtaq
