#pragma once
// Drop-downs named by their label for screen readers. On Linux Qt gives a drop-down its current
// value as its accessible name; with this installed, a drop-down that has an accessible name of
// its own (its label's text) answers with it, and with the value as its value. Thread: [main].

namespace velotone {

// Installs the accessibility factory once; later calls do nothing. Drop-downs created before
// the first call keep Qt's own naming.
void InstallNamedDropDowns();

} // namespace velotone
