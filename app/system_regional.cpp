/*
 * Reads the system locale's decimal point and takes as time separator whatever lies between the
 * hour letters and the next 'm' of its long time format.
 */
#include "app/system_regional.h"

#include <QLocale>
#include <QRegularExpression>

namespace tessaly {

Regional SystemRegional() {
    const QLocale locale = QLocale::system();
    Regional regional;
    regional.decimalSeparator = locale.decimalPoint().toStdString();
    const QString format = locale.timeFormat(QLocale::LongFormat);
    const qsizetype hour = format.indexOf(QRegularExpression("[hH]"));
    if (hour >= 0) {
        qsizetype after = hour;
        while (after < format.size() && (format[after] == 'h' || format[after] == 'H'))
            ++after;
        // For "HH:mm:ss" the hours end at index 2 and 'm' is at 3, so the separator is ":"; "HHmm"
        // leaves the separator Regional starts with.
        qsizetype minute = format.indexOf('m', after);
        if (minute > after)
            regional.timeSeparator = format.mid(after, minute - after).toStdString();
    }
    return regional;
}

} // namespace tessaly
