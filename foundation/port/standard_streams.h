#pragma once
// Standard input, output and error started closed (`prog <&- >&-`). A
// program that then opens a pipe or a file gets descriptor 0, 1 or 2 for it:
// a read of "standard input" waits on the program's own pipe, a log line on
// "standard output" lands in the program's own file. Each program calls
// reserveStandardStreams first thing in main, before it opens anything.

namespace nlx {

// Opens /dev/null, for reading only, onto each of descriptors 0, 1 and 2
// that is closed. A closed input then reads as an empty one, and a write to
// a closed output still fails, as it did on the closed descriptor, so no
// record written there is taken as delivered. Descriptors that are open are
// left alone. Does nothing more when /dev/null cannot be opened.
void reserveStandardStreams();

}  // namespace nlx
