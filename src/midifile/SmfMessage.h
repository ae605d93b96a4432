#pragma once
// printf-style formatting of the reader's error texts.

#include <string>

namespace velotone {

std::string SmfMessage(const char* Format, ...) __attribute__((format(printf, 1, 2)));

} // namespace velotone
