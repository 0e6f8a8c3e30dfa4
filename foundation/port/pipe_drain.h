#pragma once
// Waiting for the reader of a pipe to take what was written: a writer that
// must not lose a record when its reader goes away (`tool | head -1`) makes
// a record final only once the reader has read it.

namespace nlx {

// True once `fd` holds nothing unread: at once for anything but a pipe;
// false when the pipe's reader has gone with bytes still unread. Sleeps
// between looks (from 1 ms rising to 20 ms), never spins.
bool waitUntilPipeDrained(int fd);

}  // namespace nlx
