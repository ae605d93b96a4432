/*
 * Names the 144 override rows and maps rows to bank and program and back. Melodic rows are their
 * own program numbers. Drum rows take their program from the three leading digits of their kit
 * name, so DrumKitNames serves both as the label list and as the table that OverrideRowProgram and
 * OverrideRowFor search.
 */
#include "settings/OverrideNames.h"

#include <cstdio>

namespace velotone {

// The array is indexed by program number 0..127; OverrideRowLabel puts the number in front of the
// name.
const std::array<const char*, 128> GMProgramNames = { "Acoustic Grand", "Bright Acoustic", "Electric Grand",
    "Honky-Tonk", "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet", "Celesta",
    "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
    "Tango Accordion", "Nylon String Guitar", "Steel String Guitar", "Electric Jazz Guitar",
    "Electric Clean Guitar", "Electric Muted Guitar", "Overdriven Guitar", "Distortion Guitar",
    "Guitar Harmonics", "Acoustic Bass", "Electric Bass(finger)", "Electric Bass(pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1",
    "String Ensemble 2", "SynthStrings 1", "SynthStrings 2", "Choir Aahs", "Voice Oohs", "Synth Voice",
    "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section",
    "SynthBrass 1", "SynthBrass 2", "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe",
    "English Horn", "Bassoon", "Clarinet", "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle",
    "Skakuhachi", "Whistle", "Ocarina", "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)",
    "Lead 4 (chiff)", "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass+lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)",
    "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)", "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)",
    "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar",
    "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai", "Tinkle Bell", "Agogo",
    "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot" };

// The order sets the row, since the kit at index k is row 128 + k; the three leading digits must
// stay, as KitNumber reads them.
const std::array<const char*, DrumKitCount> DrumKitNames = { "000=Standard 1", "001=Standard 2", "007=Room 1",
    "008=Room 2", "016=Power", "024=Electronic", "025=TR-909", "026=Dance", "032=Jazz", "040=Brush",
    "048=Orchestra", "049=Ethnic", "050=Kick & Snare", "056=SFX", "057=Rythm FX", "127=CM 64/32" };

namespace {

int KitNumber(int Kit)
{
    // The first three characters are read as decimal digits: "048=Orchestra" gives 48. Kit is not
    // checked, so it must be 0..15.
    const char* name = DrumKitNames[static_cast<size_t>(Kit)];
    return (name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0');
}

} // namespace

std::string OverrideRowLabel(int Row)
{
    // An out-of-range row gives an empty label instead of indexing past the arrays.
    if (Row < 0 || Row >= OverrideRowCount)
        return {};
    if (Row >= FirstDrumRow)
        return DrumKitNames[static_cast<size_t>(Row - FirstDrumRow)];
    char label[64];
    // Row 5 gives "005=Electric Piano 2"; %.3d pads the number to three digits.
    std::snprintf(label, sizeof label, "%.3d=%s", Row, GMProgramNames[static_cast<size_t>(Row)]);
    return label;
}

int OverrideRowProgram(int Row)
{
    // Row 138 gives 48, the number of kit "048=Orchestra".
    return Row >= FirstDrumRow ? KitNumber(Row - FirstDrumRow) : Row;
}

int OverrideRowBank(int Row)
{
    return Row >= FirstDrumRow ? 128 : 0;
}

int OverrideRowFor(int Bank, int Program) noexcept
{
    // In bank 0 the row is the program itself; program 200 gives -1.
    if (Bank == 0)
        return (Program >= 0 && Program <= 127) ? Program : -1;
    if (Bank == 128) {
        // Linear search over the 16 kits: bank 128 program 48 gives row 138, while program 3
        // matches no kit and gives -1.
        for (int kit = 0; kit < DrumKitCount; ++kit) {
            if (KitNumber(kit) == Program)
                return FirstDrumRow + kit;
        }
    }
    return -1;
}

} // namespace velotone
