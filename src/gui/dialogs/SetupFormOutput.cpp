// The setup dialog's output side: the low-latency (JACK) driver, block size and latency, the
// main output volume and the test tone.

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "common/Log.h"
#include "common/Settings.h"
#include "common/UserMessages.h"
#include "gui/dialogs/SetupForm.h"
#include "gui/dialogs/SetupLink.h"
#include "gui/dialogs/TestTone.h"
#include "settings/SettingsRead.h"
#include "settings/SettingsTable.h"

namespace velotone {

namespace {

namespace sd = settingdesc;

// The row of the first selected item, or -1 when nothing is selected; a list with a current row
// but no selection also gives -1.
int SelectedRow(const QListWidget* List)
{
    const QList<QListWidgetItem*> selected = List->selectedItems();
    return selected.isEmpty() ? -1 : List->row(selected.front());
}

// The buffer-size list's text as a number; 15 when it is not one.
int BlockMsOf(const QString& Text)
{
    bool ok = false;
    const int ms = Text.toInt(&ok);
    // Zero or negative numbers fall back to 15 as well, so the product in LatencyMoved and the
    // divisor in BufferSizeChanged are never zero.
    return ok && ms > 0 ? ms : 15;
}

// Turns a test-tone error code into the reason the open-failure message shows; NoDevice and
// NotFound share one text, and every other code gets the generic reason.
const char* OpenErrorReason(int Code)
{
    switch (Code) {
    case static_cast<int>(TErrorCode::NoDevice):
    case static_cast<int>(TErrorCode::NotFound):
        return "there is no such device, or no sound server answers";
    case static_cast<int>(TErrorCode::Busy):
        return "the device is busy";
    case static_cast<int>(TErrorCode::Unsupported):
        return "the device does not play 44100 Hz 16-bit stereo";
    default:
        return "the sound system refused it";
    }
}

} // namespace

// Rebuilds the driver list from Devices.CallbackDrivers; with no drivers both controls are
// disabled and UseCallbackOutput is forced off, so the wave output is used.
void TSetupForm::FillCallbackDrivers()
{
    DriverList->clear();
    for (const std::string& name : Devices.CallbackDrivers)
        DriverList->addItem(QString::fromStdString(name));
    const int count = DriverList->count();
    if (count == 0) {
        UseLowLatencyBox->setEnabled(false);
        DriverList->setEnabled(false);
        S.UseCallbackOutput = false;
        return;
    }
    // A stored index past the end (port 3 with two drivers) falls back to the first driver; a
    // negative index selects nothing and leaves the box and details button as they are.
    if (S.ASIOOutputPort >= count)
        S.ASIOOutputPort = 0;
    if (S.ASIOOutputPort >= 0) {
        DriverList->setCurrentRow(S.ASIOOutputPort);
        const bool use = S.UseCallbackOutput.load();
        UseLowLatencyBox->setChecked(use);
        if (use)
            UseLowLatencyToggled(); // loads the driver, as turning the box on does
        DriverDetailsButton->setEnabled(use);
    }
}

void TSetupForm::UseLowLatencyToggled()
{
    // Changes made while InternalChange is set leave the settings and the loaded driver untouched.
    if (InternalChange)
        return;
    S.UseCallbackOutput = UseLowLatencyBox->isChecked();
    // Turning JACK on with no driver chosen selects the first one, so CallbackDriverChosen below
    // has a row to load.
    if (S.UseCallbackOutput.load() && S.ASIOOutputPort < 0 && DriverList->count() > 0) {
        S.ASIOOutputPort = 0;
        DriverList->setCurrentRow(0);
    }
    DriverList->setEnabled(S.UseCallbackOutput.load());
    // JACK and wave output exclude each other: the driver list is enabled only with the box on,
    // the wave controls only with it off.
    EnableWaveControls(!S.UseCallbackOutput.load());
    CallbackDriverChosen();
}

// Reads both the box and the list's selection into the settings, so it serves a toggle as well as
// a click in the list; it unloads the driver when either is off, otherwise loads the selected one
// and refills the channel pairs.
void TSetupForm::CallbackDriverChosen()
{
    S.UseCallbackOutput = UseLowLatencyBox->isChecked();
    S.ASIOOutputPort = SelectedRow(DriverList);
    const bool chosen = S.ASIOOutputPort >= 0;
    if (!S.UseCallbackOutput.load() || !chosen) {
        Log("ASIO off");
        Link.SelectCallbackDriver(-1);
    }
    DriverDetailsButton->setEnabled(chosen && S.UseCallbackOutput.load());
    if (!S.UseCallbackOutput.load() || !chosen)
        return;
    Log("ASIO on");
    const std::vector<std::string> channels = Link.SelectCallbackDriver(S.ASIOOutputPort);
    ChannelBox->clear();
    // Two neighbouring channels make one entry; the output always uses the first pair.
    for (size_t i = 0; i + 1 < channels.size(); i += 2)
        ChannelBox->addItem(QString::fromStdString(channels[i] + " / " + channels[i + 1]));
    // With channels A, B, C only "A / B" is listed, the odd last channel is dropped, and a driver
    // that could not be loaded leaves the box empty with nothing selected.
    if (ChannelBox->count() > 0)
        ChannelBox->setCurrentIndex(0);
}

void TSetupForm::ShowDriverDetails()
{
    const RCallbackHostDetails d = Link.CallbackDetails();
    // Zero rate and zero period together mean no driver is open, which is what CallbackDetails
    // gives by default.
    if (d.SampleRate == 0 && d.PeriodFrames == 0) {
        ShowInformation("No low-latency output is open.");
        return;
    }
    // For PipeWire only the stream is named; otherwise an empty server name is shown as "default".
    std::string text = d.Server == "PipeWire"
        ? std::string("PipeWire stream: Velotone")
        : "JACK server: " + (d.Server.empty() ? std::string("default") : d.Server);
    if (d.SampleRate > 0)
        text += "\nSample rate: " + std::to_string(d.SampleRate) + " Hz";
    if (d.PeriodFrames > 0) {
        text += "\nPeriod: " + std::to_string(d.PeriodFrames) + " frames";
        if (d.SampleRate > 0) {
            char ms[32];
            // For example 256 frames at 48000 Hz give " (5.3 ms)".
            std::snprintf(ms, sizeof ms, " (%.1f ms)", 1000.0 * d.PeriodFrames / d.SampleRate);
            text += ms;
        }
    }
    if (!d.Ports.empty()) {
        text += "\nOutput ports:";
        for (const std::string& port : d.Ports)
            text += "\n    " + port;
    }
    ShowInformation(text);
}

void TSetupForm::ShowBufferHint()
{
    // The hint reads the Test button's text at run time with its '&' mnemonic marker removed, so
    // it names the button as the user sees it.
    ShowInformation(std::string("When not using the low-latency output, it is important to select\n")
        + "a LATENCY that results in a sound with no stuttering. Usually a\n"
        + "15 ms buffer size and 90 ms latency is a safe choice. Change\n" + "Latency and press "
        + TestToneButton->text().remove(QLatin1Char('&')).toStdString()
        + " to listen to a sound for two seconds.");
}

void TSetupForm::SetLatencyPosition(int Position)
{
    // Raising InternalChange makes handlers that check it ignore this move; the flag is set back
    // to false afterwards.
    InternalChange = true;
    LatencySlider->setValue(Position);
    InternalChange = false;
}

void TSetupForm::ShowLatency(int NumBuffers, const QString& Text)
{
    // The previous value is restored rather than cleared, so a call made during another
    // code-driven change leaves that change's flag raised.
    const bool internal = InternalChange;
    InternalChange = true;
    LatencySlider->setValue(NumBuffers);
    InternalChange = internal;
    LatencyLabel->setText(Text);
}

void TSetupForm::LatencyMoved()
{
    // The slider position is the buffer count and the latency is that count times the block
    // length, e.g. 6 x 15 ms = "90 ms"; the main window gets both numbers.
    S.NumBuffers = static_cast<uint16_t>(LatencySlider->value());
    const int latencyMs = BlockMsOf(BufferSizeList->currentText()) * LatencySlider->value();
    LatencyLabel->setText(QString("%1 ms").arg(latencyMs));
    Link.LatencyChanged(LatencySlider->value(), latencyMs);
}

void TSetupForm::BufferSizeChanged()
{
    // The clamp keeps the index in 0..4 even when BufferSizePrevious holds something else, e.g. -1
    // becomes 0.
    const int old = SmallBufferMs[std::clamp(BufferSizePrevious, 0, 4)];
    const int now = BlockMsOf(BufferSizeList->currentText());
    BufferSizePrevious = BufferSizeList->currentIndex();
    // The engine reads the block length when it starts: the list's choice holds for this run.
    S.SmallBufferIndex = BufferSizeList->currentIndex();
    // The latency in milliseconds stays about the same: 6 x 15 ms become 3 x 30 ms.
    SetLatencyPosition(sd::NumBuffers.Apply(S.NumBuffers.load() * old / now));
    // Called directly so the new count reaches the settings, the label and the main window whether
    // or not the slider's own handler ran for the marked move.
    LatencyMoved();
}

void TSetupForm::OutputVolumeMoved()
{
    // The slider gives decibels; the label then shows S.OutputVolumeFactor as that call left it,
    // with two decimals.
    SetOutputVolumeDb(S, OutputVolumeSlider->value());
    VolumeFactorLabel->setText(QString::asprintf("%.2f x", static_cast<double>(S.OutputVolumeFactor)));
}

void TSetupForm::EnableWaveControls(bool On)
{
    // "Test" and its hint stay: the tone plays through JACK too.
    for (QWidget* w : PlayBufferGroup->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != TestToneButton && w != BufferHintButton)
            w->setEnabled(On);
}

// With On false the Test button and the buffer and latency controls are off while the tone plays;
// with On true those two controls stay off while JACK output is chosen.
void TSetupForm::EnableTestControls(bool On)
{
    TestToneButton->setEnabled(On);
    const bool wave = !S.UseCallbackOutput.load();
    BufferSizeList->setEnabled(On && wave);
    LatencySlider->setEnabled(On && wave);
}

void TSetupForm::StartTestTone()
{
    // A press while the tone is playing does nothing.
    if (Tone->Playing())
        return;
    EnableTestControls(false);
    // Falls back to the stored AudioOutputPort when no wave device is selected.
    const int device = SelectedRow(WaveDeviceList) >= 0 ? SelectedRow(WaveDeviceList) : S.AudioOutputPort;
    // With JACK chosen the tone plays through its loaded driver, where the engine would play.
    const bool callback = UseLowLatencyBox->isChecked() && SelectedRow(DriverList) >= 0;
    std::unique_ptr<TWaveOutDevice> output
        = callback ? Link.CreateCallbackWaveOut() : Link.CreateWaveOut(device);
    // Without an output object the message names the device by its index.
    const std::string name = output ? output->Name() : std::to_string(device);
    switch (
        Tone->Start(std::move(output), BlockMsOf(BufferSizeList->currentText()), LatencySlider->value())) {
    case TTestTone::TStart::Playing:
        // The controls stay disabled here; TestToneStep turns them back on once the tone ends.
        ToneTimer->start();
        return;
    case TTestTone::TStart::OpenFailed:
        ShowPlain("The audio output \"" + name + "\" cannot be opened: " + OpenErrorReason(Tone->Error())
            + " (error " + std::to_string(Tone->Error()) + ").");
        break;
    }
    // Reached after OpenFailed and any other start result, so the controls are usable again.
    EnableTestControls(true);
}

void TSetupForm::TestToneStep()
{
    // While Step returns true the tone continues; when it returns false the timer stops and the
    // controls come back.
    if (Tone->Step())
        return;
    ToneTimer->stop();
    EnableTestControls(true);
}

} // namespace velotone
