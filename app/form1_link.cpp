// What the status bar says of the link: lost or reading, and when the last
// record came.
#include "app/form1.h"
#include "tools/sound.h"

#include <QDateTime>
#include <QLabel>
#include <QPalette>

#include <ctime>

namespace tessaly {

namespace {

// Warning colours that read on light and dark desktops alike.
const QColor kLostBackground(0xF8, 0xD7, 0xDA);
const QColor kLostText(0x72, 0x1C, 0x24);

} // namespace

void TForm1::ShowLinkLost(const std::string& text, bool beep) {
    SetPanelText(7, text);
    // The panel is narrower than what it says of a lost link.
    Panel(7)->setToolTip(QString::fromStdString(text));
    if (linkLost_)
        return;
    linkLost_ = true;
    QLabel* panel = Panel(7);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, kLostBackground);
    palette.setColor(QPalette::WindowText, kLostText);
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    panel->setProperty("linkLost", true);
    if (beep)
        MessageBeep(beep::Exclamation);
    Log.WriteLine("Link lost: " + text);
}

void TForm1::ShowLinkBack(const std::string& text) {
    SetPanelText(7, text);
    Panel(7)->setToolTip(QString());
    if (!linkLost_)
        return;
    linkLost_ = false;
    QLabel* panel = Panel(7);
    panel->setPalette(QPalette());
    panel->setAutoFillBackground(false);
    panel->setProperty("linkLost", false);
    MessageBeep(beep::Default);
    Log.WriteLine("Link back: " + text);
}

void TForm1::ShowRecordReceived() {
    // On the record path: the clock is read cheaply, the local time only
    // worked out when the second changed.
    const long long second = std::time(nullptr);
    if (second == lastRecordSecond_)
        return;
    lastRecordSecond_ = second;
    LastRecordPanel->setText("Last record: " +
                             QDateTime::fromSecsSinceEpoch(second).toString("HH:mm:ss"));
}

} // namespace tessaly
