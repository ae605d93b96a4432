#pragma once
// What the dialog tests share: answering the modal windows a dialog opens (file choosers, the
// presets chooser) as a person would, and SoundFonts with named presets.

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>

#include "fixtures/Sf2Builder.h"
#include "gui/dialogs/FileDialogs.h"

namespace velotone::test {

inline void WriteTextFile(const std::filesystem::path& Path, const std::string& Text)
{
    std::ofstream(Path, std::ios::binary) << Text;
}

inline std::string ReadTextFile(const std::filesystem::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Runs Act on the next modal window of type T once it is shown (polling, as a person waits for
// the window to appear). Call before the action that opens it.
template <class T> void WhenModal(std::function<void(T*)> Act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, Act] {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        Act(window);
    });
    timer->start();
}

// The next file chooser picks Path (or is cancelled when Path is empty); Seen receives its title.
inline void ChooseFile(const std::string& Path, QString* Seen = nullptr)
{
    WhenModal<QFileDialog>([Path, Seen](QFileDialog* d) {
        if (Seen)
            *Seen = d->windowTitle();
        if (Path.empty()) {
            d->reject();
            return;
        }
        d->selectFile(QPath(Path));
        static_cast<QDialog*>(d)->accept(); // QFileDialog's own accept: takes the chosen file
    });
}

// A SoundFont whose presets (name, bank, program) all play one sine.
inline void WritePresetsFont(
    const std::filesystem::path& Path, std::initializer_list<std::tuple<const char*, int, int>> Presets)
{
    TSf2Builder b;
    int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    int i = b.AddInstrument({ "sine", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    for (auto [name, bank, program] : Presets)
        b.AddPreset({ name, static_cast<uint16_t>(program), static_cast<uint16_t>(bank),
            { { { TSf2Gen::Inst(i) } } } });
    b.WriteTo(Path);
}

} // namespace velotone::test

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QScrollBar>

namespace velotone::test {

// The object names of the controls in Window that a screen reader (or a test over the
// accessibility bus) could not find by name: buttons, check boxes, sliders, lists, drop-downs.
inline QStringList ControlsWithoutAccessibleName(QWidget* Window)
{
    QStringList missing;
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w)
            || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w);
        // Scroll bars belong to their list, which carries the name.
        if (!control || qobject_cast<QScrollBar*>(w) || w->objectName().startsWith("qt_"))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            missing << (w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName());
    }
    return missing;
}

} // namespace velotone::test
