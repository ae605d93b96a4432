#pragma once
// The small "Downloading" window shown while the installer downloads: on top of other windows,
// centred on the desktop, one line of text. Thread: [main].

#include <QWidget>

namespace velotone {

class TPleaseWaitForm final : public QWidget {
    Q_OBJECT
public:
    explicit TPleaseWaitForm(QWidget* Parent = nullptr);

    // Shows the form centred on the screen and lets it paint before a long call starts.
    void ShowAndPaint();
};

} // namespace velotone
