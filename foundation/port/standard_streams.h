#pragma once
// Standard input, output and error: kept open for the whole run, and
// written whole.
//
// Started closed (`prog <&- >&-`), a program that then opens a pipe or a
// file gets descriptor 0, 1 or 2 for it: a read of "standard input" waits on
// the program's own pipe, a log line on "standard output" lands in the
// program's own file. Each program calls reserveStandardStreams first thing
// in main, before it opens anything.
//
// Standard output and standard error may share where they go (`2>&1` into
// a pipe or a file), and a long line reaches the system in several pieces:
// every write to either stream goes through writeStandardStream, so that
// the pieces of one line never have another line's between them.

#include <cstdio>
#include <string_view>

#include "foundation/port/pipe_drain.h"

namespace nlx {

// Opens /dev/null, for reading only, onto each of descriptors 0, 1 and 2
// that is closed. A closed input then reads as an empty one, and a write to
// a closed output still fails, as it did on the closed descriptor, so no
// record written there is taken as delivered. Descriptors that are open are
// left alone. Does nothing more when /dev/null cannot be opened.
void reserveStandardStreams();

// Writes `data` to `stream` (standard output or standard error) and
// flushes it, under the one lock that every such write holds. Answers false
// when the write or the flush failed, with the stream's error cleared so
// that the next write gets a fresh try. `mark`, when given, receives where
// the data ended in what standard output's reader is to take; its reader is
// null when standard output is no pipe or socket, or `stream` is standard
// error.
bool writeStandardStream(std::FILE* stream, std::string_view data, DeliveryMark* mark = nullptr);

// The progress of standard output's reader, made at its first use (after
// reserveStandardStreams). Counts what writeStandardStream writes to
// standard output, and to standard error when both go into the same pipe
// or socket.
ReaderProgress& standardOutputReader();

}  // namespace nlx
