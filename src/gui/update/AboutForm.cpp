// The About box.
#include "gui/update/AboutForm.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <csignal>
#include <pthread.h>

#include "common/Settings.h"
#include "gui/update/VersionCheck.h"
#include "settings/IniFile.h"

namespace velotone {
namespace {

// The heading: the title in white on a band that fades from deep blue to teal.
class THeadingBand final : public QWidget {
public:
    // Fixed 44-pixel height; the width follows the layout.
    explicit THeadingBand(const QString& Title, QWidget* Parent)
        : QWidget(Parent)
        , Title(Title)
    {
        setObjectName("HeadingBand");
        setAccessibleName(Title);
        setFixedHeight(44);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The gradient runs left to right across the band.
        QLinearGradient fill(rect().topLeft(), rect().topRight());
        fill.setColorAt(0.0, QColor(16, 40, 110));
        fill.setColorAt(1.0, QColor(40, 150, 170));
        p.fillRect(rect(), fill);
        QFont font = p.font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.35);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft, Title);
    }

private:
    QString Title;
};

// The picture: three piano keys under a sound wave.
QPixmap AboutPicture(int Size)
{
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For Size 72 the keys fill (8.64, 32.4) to (63.36, 66.24), each 18.24 wide.
    const QRectF keys(Size * 0.12, Size * 0.45, Size * 0.76, Size * 0.47);
    const double keyWidth = keys.width() / 3;
    for (int k = 0; k < 3; ++k) {
        const QRectF key(keys.left() + k * keyWidth, keys.top(), keyWidth, keys.height());
        p.setPen(QPen(QColor(40, 40, 60), 1.5));
        p.setBrush(Qt::white);
        p.drawRoundedRect(key.adjusted(1, 0, -1, 0), 3, 3);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 40));
    // Black keys sit on the two inner key borders, 40% of a key wide and 55% of its height.
    for (int k = 1; k < 3; ++k)
        p.drawRect(QRectF(
            keys.left() + k * keyWidth - keyWidth * 0.2, keys.top(), keyWidth * 0.4, keys.height() * 0.55));
    QPainterPath wave;
    wave.moveTo(Size * 0.08, Size * 0.25);
    // 40 segments with angle i * pi / 10 sweep 0 to 4 pi: two full periods, 0.12 * Size high.
    for (int i = 1; i <= 40; ++i) {
        const double x = Size * (0.08 + 0.84 * i / 40.0);
        wave.lineTo(x, Size * (0.25 - 0.12 * std::sin(i * 3.14159265 / 10)));
    }
    p.setPen(QPen(QColor(40, 150, 170), Size / 20.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    return pixmap;
}

QLabel* LinkLabel(
    const char* Name, const QString& Caption, const QUrl& Link, const QString& Shown, QWidget* Parent)
{
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    label->setTextFormat(Qt::RichText);
    // Caption, encoded URL and shown text are all HTML-escaped, so none of them can add markup.
    label->setText(Caption.toHtmlEscaped() + " <a href=\""
        + QString::fromUtf8(Link.toEncoded()).toHtmlEscaped() + "\">" + Shown.toHtmlEscaped() + "</a>");
    label->setAccessibleName(Caption + " " + Shown);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Clicks go through linkActivated to FollowLink and the OpenLink hook instead of Qt opening
    // them.
    label->setOpenExternalLinks(false);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

QUrl TAboutForm::WebSiteLink(const TUpdateSettings& Links)
{
    // fromUserInput adds a guessed scheme when the setting holds a bare host.
    return QUrl::fromUserInput(QString::fromStdString(Links.WebSite));
}

QUrl TAboutForm::EMailLink(const TUpdateSettings& Links)
{
    QUrl link;
    link.setScheme("mailto");
    // The address is the URL's path under the mailto scheme.
    link.setPath(QString::fromStdString(Links.EMail));
    return link;
}

TAboutForm::TAboutForm(
    const std::string& ProgramVersion, const TUpdateSettings& Links, TAboutHooks Hooks, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , Hooks(std::move(Hooks))
{
    setObjectName("AboutForm");
    setWindowTitle("About");
    setFixedSize(441, 220);
    // Used only when the caller gave no hook.
    if (!this->Hooks.OpenLink)
        this->Hooks.OpenLink = [](const QUrl& Link) {
            // The browser that xdg-open starts inherits this thread's signal mask: without this
            // it would start with SIGINT and SIGTERM blocked, as the program keeps them blocked
            // for its stop thread.
            sigset_t stops, previous;
            sigemptyset(&stops);
            sigaddset(&stops, SIGINT);
            sigaddset(&stops, SIGTERM);
            ::pthread_sigmask(SIG_UNBLOCK, &stops, &previous);
            // The previous mask is put back right after, so this thread keeps the signals blocked
            // for the stop thread.
            QDesktopServices::openUrl(Link);
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        };

    auto* heading = new THeadingBand("Velotone - Midi Port Player", this);

    auto* picture = new QLabel(this);
    picture->setObjectName("Image1");
    picture->setPixmap(AboutPicture(72));
    picture->setAccessibleName("Velotone");
    picture->setFixedSize(80, 80);
    picture->setAlignment(Qt::AlignCenter);

    VersionText = new QLabel(this);
    VersionText->setObjectName("StaticText1");
    QFont bold = VersionText->font();
    bold.setBold(true);
    VersionText->setFont(bold);
    VersionText->setAlignment(Qt::AlignCenter);
    VersionText->setWordWrap(true);
    // FormCreate
    VersionText->setText(QString::fromStdString(
        "This is Velotone version " + ProgramVersion + ". Visit the Web site for updates and news."));

    const QUrl web = WebSiteLink(Links);
    const QUrl mail = EMailLink(Links);
    auto* webLabel
        = LinkLabel("LMDHTMLLabel1", "Web site:", web, QString::fromStdString(Links.WebSite), this);
    auto* mailLabel = LinkLabel("LMDHTMLLabel2", "E-mail:", mail, QString::fromStdString(Links.EMail), this);
    connect(webLabel, &QLabel::linkActivated, this, &TAboutForm::FollowLink);
    connect(mailLabel, &QLabel::linkActivated, this, &TAboutForm::FollowLink);

    CheckVersionButton = new QPushButton("Check for new version", this);
    CheckVersionButton->setObjectName("btnGetVersion");
    CloseButton = new QPushButton("&Close", this);
    CloseButton->setObjectName("BitBtn1");
    CloseButton->setDefault(true);
    connect(CloseButton, &QPushButton::clicked, this, &TAboutForm::CloseForm);
    connect(CheckVersionButton, &QPushButton::clicked, this, &TAboutForm::CheckVersionNow);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(VersionText);
    text->addSpacing(10);
    text->addWidget(webLabel);
    text->addWidget(mailLabel);
    text->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(12, 6, 12, 0);
    middle->addWidget(picture, 0, Qt::AlignTop);
    middle->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 0, 12, 10);
    buttons->addWidget(CheckVersionButton);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->addWidget(heading);
    all->addLayout(middle, 1);
    all->addLayout(buttons);
}

void TAboutForm::CloseForm()
{
    close();
}

void TAboutForm::CheckVersionNow()
{
    if (!Hooks.CheckForNewVersion)
        return;
    // The box may be deleted during the check (it is deleted on close), so the guard tells whether
    // this is still alive.
    QPointer<TAboutForm> self(this);
    CheckVersionButton->setEnabled(false);
    // True means the check ends the program; the box then closes.
    const bool ending = Hooks.CheckForNewVersion();
    if (!self)
        return;
    CheckVersionButton->setEnabled(true);
    if (ending)
        close();
}

void TAboutForm::FollowLink(const QString& Link)
{
    // The href is parsed in strict mode before the hook opens it.
    Hooks.OpenLink(QUrl(Link, QUrl::StrictMode));
}

void ShowAboutBox(QWidget* MainWindow, const TSettings& Settings, TVersionChecker& Checker)
{
    // The ini file is read only for the update settings.
    const TIniFile ini(Settings.IniFileName);
    // On the heap and freed when closed: if the check ends the program, the window may go first.
    auto* box = new TAboutForm(Settings.ProgramVersion, ReadUpdateSettings(&ini),
        { .CheckForNewVersion = [&Checker] { return Checker.CheckForNewVersion(); }, .OpenLink = {} },
        MainWindow);
    // Deleted by Qt when closed; nothing touches box after exec returns.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}

} // namespace velotone
