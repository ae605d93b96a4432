/*
 * Builds the --list-ports text from the back-end callbacks. Each section is a title line followed
 * by one numbered line per name, or "(none)". A missing callback gives an empty section rather
 * than an error. The callback host is created only to read and probe its drivers, and it is
 * destroyed when its block ends.
 */
#include "app/PortListing.h"

namespace velotone {

namespace {

void AppendSection(std::string& Text, const char* Title, const std::vector<std::string>& Names)
{
    Text += Title;
    Text += '\n';
    if (Names.empty())
        Text += "  (none)\n";
    // Numbering starts at 0, the index the settings and --midi-port take: names {"A","B"} give "
    // 0: A" and "  1: B".
    for (size_t i = 0; i < Names.size(); ++i)
        Text += "  " + std::to_string(i) + ": " + Names[i] + '\n';
}

} // namespace

std::string FormatPortList(const TAppBackends& Backends)
{
    std::string text;
    AppendSection(text, "MIDI inputs (--midi-port N):",
        Backends.MidiInputNames ? Backends.MidiInputNames() : std::vector<std::string> {});
    AppendSection(text, "Audio outputs:",
        Backends.WaveOutputNames ? Backends.WaveOutputNames() : std::vector<std::string> {});
    // Each driver at the index "ASIOOutputPort" stores, whether its server answers now or not.
    std::vector<std::string> drivers;
    if (Backends.CreateCallbackHost) {
        if (auto host = Backends.CreateCallbackHost()) {
            drivers = host->DriverList();
            // A driver whose server does not answer keeps its place, so the printed indices still
            // match the stored ones.
            for (size_t i = 0; i < drivers.size(); ++i)
                if (!host->DriverAnswers(static_cast<int>(i)))
                    drivers[i] += " (no server answers)";
        }
    }
    AppendSection(text, "Callback outputs (--jack, --pipewire):", drivers);
    return text;
}

} // namespace velotone
