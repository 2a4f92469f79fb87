// Every text the host hands to WebKit or GTK goes through view_text: a
// reply's text, the scripts the page is given, the addresses and pages it
// loads, the answers' header values, window and dialog texts.
//
//   webkit_script_message_reply_return_error_message(reply, view_text(std::move(text)).c_str());
//
// They take UTF-8 as C strings. WebKit makes no string of bytes that are not
// UTF-8 (a failure's text became no failure at all: the page's promise was
// resolved with nothing), GTK refuses them, and a NUL ends the text where it
// stands. So each piece that is not UTF-8 becomes U+FFFD (utf8::lossy), and
// so does each NUL.
#pragma once

#include <string>

namespace ornave::host {

// The text unchanged, moved, when it is whole UTF-8 without a NUL.
std::string view_text(std::string text);
// A C string from a platform call; nullptr is the empty text.
std::string view_text(const char* text);

}  // namespace ornave::host
