// The file name that the save dialog proposes for an attachment, and the
// dialog's answer turned into a path.
//
//   clean_file_name("..\\a:b.m4a")   -> "_a_b.m4a"
//   clean_file_name(" .bashrc")      -> "bashrc" (never ".", ".." or hidden)
//   clean_file_name("")              -> "voice.m4a"
//   save_target_path("file:///home/u/a%20b.m4a") -> "/home/u/a b.m4a"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ornave {

// Drops control characters (U+0000-U+001F, U+007F-U+009F) and bidirectional
// controls (U+202A-U+202E, U+2066-U+2069, the marks U+200E, U+200F, U+061C)
// and replaces each of " * / : < > ? \ | with "_".
std::string replace_unsafe_chars(std::string_view text);

// replace_unsafe_chars, leading dots and Unicode white space removed (mixed
// in any order, so that no dot starts the name),
// cut to 120 characters (dots the cut leaves at the end dropped, as the page
// does), trimmed again, then cut to 255 bytes at a character
// boundary keeping the extension (a file name's limit on Linux) and trimmed
// once more; "voice.m4a" when nothing is left, or nothing but zero-width
// spaces and byte order marks (U+200B, U+FEFF).
std::string clean_file_name(std::string_view name);

// The dialog's answer as a file-system path: a path is taken as it is; a
// "file" URL with an empty host or localhost gives its decoded path; any other
// URL (another host, another scheme) gives nothing.
std::optional<std::string> save_target_path(std::string_view answer);

}  // namespace ornave
