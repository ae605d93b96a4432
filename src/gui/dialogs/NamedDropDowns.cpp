/*
 * Gives non-editable QComboBox widgets an accessibility interface that reports the box's own
 * accessible name as its Name, and its current text as its Value. InstallNamedDropDowns registers
 * NamedComboFactory with QAccessible::installFactory. A function-local static makes that happen on
 * the first call only. The factory returns null for anything else, so Qt keeps its own interface
 * there. The interface lists the popup view as its one child and opens the popup for the press and
 * show-menu actions.
 */
#include "gui/dialogs/NamedDropDowns.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace velotone {

namespace {

class TNamedComboAccessible final : public QAccessibleWidget {
public:
    explicit TNamedComboAccessible(QComboBox* Box)
        : QAccessibleWidget(Box, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text Which) const override
    {
        // An empty accessible name falls through to the current text, so an unlabelled box reads
        // as Qt's own would.
        if (Which == QAccessible::Name && !Box()->accessibleName().isEmpty())
            return Box()->accessibleName();
        if (Which == QAccessible::Name || Which == QAccessible::Value)
            return Box()->currentText();
        return QAccessibleWidget::text(Which);
    }

    // The list that opens, as Qt's own drop-down shows it: its selected line is the value.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int Index) const override
    {
        return Index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* Child) const override
    {
        return Child && Child->object() == Box()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return { showMenuAction(), pressAction() }; }
    void doAction(const QString& Action) override
    {
        if (Action == showMenuAction() || Action == pressAction())
            Box()->showPopup();
    }

private:
    // widget() is the box passed to the constructor, so the static_cast holds.
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* NamedComboFactory(const QString& ClassName, QObject* Object)
{
    if (ClassName != QLatin1String("QComboBox"))
        return nullptr;
    auto* box = qobject_cast<QComboBox*>(Object);
    // An editable box gets null, so Qt falls back to its own interface for it.
    return box && !box->isEditable() ? new TNamedComboAccessible(box) : nullptr;
}

} // namespace

void InstallNamedDropDowns()
{
    static const bool installed = [] {
        QAccessible::installFactory(&NamedComboFactory);
        return true;
    }();
    (void)installed;
}

} // namespace velotone
