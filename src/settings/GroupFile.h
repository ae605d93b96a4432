#pragma once
// Group files (".sfgrp"): settings-style files that name a sound source per program. Thread: [main].

#include <string>

namespace velotone {

// Whether the group file defines every melodic program (keys "0".."127" of section "Bank 0",
// each non-empty) and the standard drum kit (key "0" of section "Bank 128"). A missing or
// unreadable file is not complete.
bool GroupFileComplete(const std::string& FileName);

} // namespace velotone
