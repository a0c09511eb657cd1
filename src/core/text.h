#pragma once
// Text helpers over UTF-8: white space as Unicode's White_Space property defines it, and repair of
// byte streams that are not valid UTF-8. Pure functions.

#include <string>
#include <string_view>

namespace reduri {

bool is_white_space(char32_t c);

// True when the text is empty after removing leading and trailing white space.
// Text holding invalid UTF-8 is not blank.
bool is_blank(std::string_view text);

// The text without its leading and trailing white space. Invalid UTF-8 bytes are not white space.
std::string_view trim(std::string_view text);

// The text with every white-space character removed, wherever it stands.
// Invalid UTF-8 is kept byte for byte.
std::string remove_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace reduri
