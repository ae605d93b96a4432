// The About box and the "Downloading" form as the user sees them: captions, texts, links, buttons.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "common/Settings.h"
#include "gui/update/AboutForm.h"
#include "gui/update/PleaseWaitForm.h"
#include "gui/update/VersionCheck.h"
#include "support/TestSupport.h"

using namespace velotone;

namespace {

// Update settings with only a web site and a mail address, the two values the About box turns into
// links; every other field keeps its default.
TUpdateSettings Links()
{
    TUpdateSettings links;
    links.WebSite = "https://velotone.example/news";
    links.EMail = "support@velotone.example";
    return links;
}

// Searches all descendants of Form for a QLabel with that object name and gives null when there is
// none, so callers check the result with QVERIFY before they use it.
QLabel* Label(QWidget& Form, const char* Name)
{
    return Form.findChild<QLabel*>(Name);
}

} // namespace

class AboutFormTest : public QObject {
    Q_OBJECT

private slots:
    void showsTitleVersionAndButtons();
    void linksOpenTheWebSiteAndTheMailProgram();
    void checkButtonRunsTheCheckAndClosesWhenTheProgramEnds();
    void closeButtonClosesTheBox();
    void windowShowsTheBoxModallyAndFreesIt();
    void pleaseWaitFormStaysOnTopWithItsLine();
};

void AboutFormTest::showsTitleVersionAndButtons()
{
    // With empty hooks nothing is wired to the buttons or links, so this case looks only at what
    // the box shows.
    TAboutForm box("1.030", Links(), {});
    box.show();
    QCOMPARE(box.windowTitle(), QString("About"));
    QCOMPARE(box.size(), QSize(441, 220));
    // Equal minimum and maximum sizes mean the box cannot be resized away from its fixed 441 by
    // 220 pixels.
    QCOMPARE(box.minimumSize(), box.maximumSize());

    QWidget* heading = box.findChild<QWidget*>("HeadingBand");
    QVERIFY(heading);
    QCOMPARE(heading->accessibleName(), QString("Velotone - Midi Port Player"));

    QLabel* text = Label(box, "StaticText1");
    QVERIFY(text);
    QCOMPARE(
        text->text(), QString("This is Velotone version 1.030. Visit the Web site for updates and news."));
    QVERIFY(text->font().bold());
    QVERIFY(text->alignment() & Qt::AlignHCenter);
    QVERIFY(Label(box, "Image1") && !Label(box, "Image1")->pixmap().isNull());

    auto* close = box.findChild<QPushButton*>("BitBtn1");
    auto* check = box.findChild<QPushButton*>("btnGetVersion");
    QVERIFY(close && check);
    QCOMPARE(close->text(), QString("&Close"));
    QCOMPARE(check->text(), QString("Check for new version"));
}

void AboutFormTest::linksOpenTheWebSiteAndTheMailProgram()
{
    QList<QUrl> opened;
    TUpdateSettings links = Links();
    // A "+" in the address checks that the mail link carries the setting through to the mailto URL
    // unchanged.
    links.EMail = "me+velotone@example.org";
    TAboutForm box(
        "1.030", links, { .CheckForNewVersion = {}, .OpenLink = [&](const QUrl& u) { opened << u; } });
    for (const char* name : { "LMDHTMLLabel1", "LMDHTMLLabel2" }) {
        QLabel* label = Label(box, name);
        QVERIFY(label);
        // The label's own link, as a click on it hands it on.
        const QString html = label->text();
        // The link is cut out of the label's HTML: indexOf finds the start of href=", adding 6
        // skips those characters, and the next double quote ends the value. Emitting linkActivated
        // with it then does what a click would, without depending on where the text is drawn.
        const qsizetype start = html.indexOf("href=\"") + 6;
        const QString href = html.mid(start, html.indexOf('"', start) - start);
        emit label->linkActivated(href);
    }
    // Each label handed its link to OpenLink once: the web site first, then the mail address as a
    // mailto URL.
    QCOMPARE(opened,
        (QList<QUrl> { QUrl("https://velotone.example/news"), QUrl("mailto:me+velotone@example.org") }));
    QVERIFY(Label(box, "LMDHTMLLabel1")->accessibleName().contains("https://velotone.example/news"));
    QVERIFY(Label(box, "LMDHTMLLabel2")->accessibleName().contains("me+velotone@example.org"));
}

void AboutFormTest::checkButtonRunsTheCheckAndClosesWhenTheProgramEnds()
{
    // The hook's return value says whether the program is ending. With false the box stays open,
    // with true it closes, and in both passes the check runs once and the button is enabled again
    // afterwards.
    for (const bool ending : { false, true }) {
        int checks = 0;
        TAboutForm box("1.030", Links(), { .CheckForNewVersion = [&] {
            ++checks;
            return ending;
        } });
        box.show();
        QTest::mouseClick(box.findChild<QPushButton*>("btnGetVersion"), Qt::LeftButton);
        QCOMPARE(checks, 1);
        QCOMPARE(box.isVisible(), !ending);
        QVERIFY(box.findChild<QPushButton*>("btnGetVersion")->isEnabled());
    }
}

void AboutFormTest::closeButtonClosesTheBox()
{
    TAboutForm box("1.030", Links(), {});
    box.show();
    QTest::mouseClick(box.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    QVERIFY(!box.isVisible());
}

void AboutFormTest::windowShowsTheBoxModallyAndFreesIt()
{
    test::TTempDir dir;
    TSettings settings;
    settings.IniFileName = (dir / "Velotone.ini").string();
    // The settings file names a different web site, so the link in the box must show the value
    // read from the file rather than the one from Links().
    std::ofstream(settings.IniFileName) << "[Update]\nWeb site=https://mirror.example/\n";
    TVersionChecker checker(settings, {});
    QWidget window;
    window.show();
    QPointer<QDialog> seen;
    QString webText;
    // ShowAboutBox runs the box modally and returns only when it closes. This zero-delay timer
    // fires inside that modal loop, reads the web link from the active modal dialog and clicks
    // Close so that the call can return.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (seen) {
            webText = Label(*seen, "LMDHTMLLabel1")->text();
            QTest::mouseClick(seen->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
        }
    });
    ShowAboutBox(&window, settings, checker);
    QVERIFY(webText.contains("https://mirror.example/"));
    // The QPointer turns null once the dialog object is deleted; QTRY_VERIFY keeps processing
    // events until then, because the deletion can come after ShowAboutBox has returned.
    QTRY_VERIFY(seen.isNull()); // freed after closing
}

void AboutFormTest::pleaseWaitFormStaysOnTopWithItsLine()
{
    TPleaseWaitForm form;
    form.ShowAndPaint();
    QVERIFY(form.isVisible());
    QCOMPARE(form.windowTitle(), QString("Downloading"));
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
    QLabel* label = form.findChild<QLabel*>();
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Downloading file ... please wait ...."));
    const QPoint centre = QApplication::primaryScreen()->availableGeometry().center();
    // The form's centre must lie within one pixel of the centre of the primary screen's available
    // area, which allows for rounding when a size is odd.
    QVERIFY((form.geometry().center() - centre).manhattanLength() <= 1);
}

QTEST_MAIN(AboutFormTest)
#include "AboutFormTest.moc"
