#pragma once
// File paths as the URI parser leaves them ("\tmp\in.txt", ".\in.txt") turned
// into the form the file system here takes.

#include <string>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

// `path` with every "\" replaced by "/", in the default code page. Nothing
// else changes: a leading "/" stays, a drive prefix such as "c:" stays.
std::string toPosixPath(const UnicodeString& path);

}  // namespace nlx
