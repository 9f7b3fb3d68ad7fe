/*
 * Looks up country records in a SQLite table and puts phone addresses into one form using a
 * country's rules. The table is copied from a resource into the data folder the first time it is
 * needed. Each lookup calls openCheck first, and opening also loads the default record from
 * defaultMmc. infoByCode remembers its answers by code, misses included, while infoByMMC queries
 * the table on every call. formatNumber relies on _isLengthValid and _isMatch; the second compiles
 * the record's pattern only when it is first needed.
 */
#include "CountryLibDb.h"

#include "foundation/DataFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <stdexcept>

QString _CountryInfo::formatNumber(const QString &number) const
{
    // Any letter or "@" marks the text as an address rather than a number, so it is only
    // lower-cased and its characters are kept.
    for (const QChar c : number) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '@')
            return number.toLower();
    }
    QString digits;
    digits.reserve(number.size());
    for (const QChar c : number) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+'))
            digits += c;
    }
    // Nothing left is no number: the empty record would otherwise make it "+".
    if (digits.isEmpty() || digits.contains(QLatin1Char('+')))
        return digits;
    // The checks run in order: a national number, then one with a leading trunk "0", then one that
    // already starts with the calling code. For example, with callingCode "44", lengths "10" and a
    // matching pattern, "07700900123" fails at 11 digits and passes at 10 once the "0" is dropped,
    // giving "+447700900123".
    const int length = digits.size();
    if (_isLengthValid(length) && _isMatch(digits))
        return QLatin1Char('+') + callingCode + digits;
    if (digits.startsWith(QLatin1Char('0')) && _isLengthValid(length - 1) && _isMatch(digits.mid(1)))
        return QLatin1Char('+') + callingCode + digits.mid(1);
    // This branch checks only the length, not the mobile pattern.
    if (digits.startsWith(callingCode) && _isLengthValid(length - callingCode.size()))
        return QLatin1Char('+') + digits;
    return digits;
}

bool _CountryInfo::_isLengthValid(int length) const
{
    // An empty piece converts to 0, so it can only ever match a length of 0.
    const QStringList pieces = numberLengths.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &piece : pieces) {
        if (piece.toInt() == length)
            return true;
    }
    return false;
}

bool _CountryInfo::_isMatch(const QString &text) const
{
    if (mobilePattern.isEmpty())
        return false;
    // The fields are public and can be reassigned, so the compiled expression is rebuilt whenever
    // its source text differs.
    if (m_mobileRxSource != mobilePattern) {
        m_mobileRx = QRegularExpression(mobilePattern);
        m_mobileRxSource = mobilePattern;
    }
    return m_mobileRx.match(text).hasMatch();
}

CountryLibDb::CountryLibDb(const QString &mmc)
    : defaultMmc(mmc)
{
}

CountryLibDb::~CountryLibDb() = default;

void CountryLibDb::openCheck()
{
    // Once the table is open, nothing here runs again, and that includes loading the default
    // record.
    if (handle)
        return;
    const QString path = g_dataSaveDir().filePath(QStringLiteral("countries.db"));
    // The copy is made only when the file is missing; an existing file is used as it is.
    if (!QFileInfo::exists(path)) {
        QFile resource(QStringLiteral(":res/countries.db"));
        if (!resource.exists())
            throw std::runtime_error("can not find :res/countries.db.");
        // Through a temporary name: a copy cut short must never pass for the table.
        QSaveFile copy(path);
        if (!resource.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)
            || copy.write(resource.readAll()) != resource.size() || !copy.commit()) {
            throw std::runtime_error(
                QStringLiteral("can not create %1. %2").arg(path, copy.errorString()).toUtf8().constData());
        }
    }
    openThrow(path, 1);
    bool found = false;
    // infoByMMC calls openCheck again, which returns at once because the handle is now set.
    defaultInfo = infoByMMC(defaultMmc, &found);
    if (!found)
        defaultInfo = _CountryInfo();
}

_CountryInfo CountryLibDb::ofDevice(const QString &localeCountry)
{
    // With an empty mmc the default record is empty, so a code the table lacks yields an empty
    // record.
    CountryLibDb countries { QString() };
    return countries.infoByCode(localeCountry, nullptr);
}

_CountryInfo CountryLibDb::infoByCode(const QString &code, bool *found)
{
    // Misses are stored as an empty optional, so an unknown code is queried only once until the
    // cache is cleared.
    const QString key = code.toUpper();
    auto cached = m_byCode.constFind(key);
    if (cached == m_byCode.constEnd()) {
        openCheck();
        Sqlite3Sql sql("select * from countries where sn=?");
        sql.addTextParam(key);
        Sqlite3Cursor cursor = queryThrow(sql);
        std::optional<_CountryInfo> record;
        if (cursor.moveNext()) {
            record.emplace();
            fillCountryInfo(*record, cursor);
        }
        // The whole cache is dropped at 1024 entries instead of evicting single entries.
        if (m_byCode.size() >= 1024)
            m_byCode.clear();
        cached = m_byCode.insert(key, record);
    }
    if (found)
        *found = cached->has_value();
    // A miss returns the current defaultInfo, not a copy saved at the time of the miss.
    return cached->has_value() ? **cached : defaultInfo;
}

_CountryInfo CountryLibDb::infoByMMC(const QString &mmc, bool *found)
{
    openCheck();
    Sqlite3Sql sql("select c.* from mmc_sn as m inner join countries as c on m.[sn] = c.sn and m.mmc=?");
    sql.addTextParam(mmc);
    Sqlite3Cursor cursor = queryThrow(sql);
    // Only the first joined row is used.
    if (cursor.moveNext()) {
        _CountryInfo info;
        fillCountryInfo(info, cursor);
        if (found)
            *found = true;
        return info;
    }
    if (found)
        *found = false;
    return defaultInfo;
}

const _CountryInfo &CountryLibDb::defCountryInfo()
{
    openCheck();
    return defaultInfo;
}

void CountryLibDb::fillCountryInfo(_CountryInfo &info, Sqlite3Cursor &row)
{
    info.countryCode = row.getText("sn");
    info.localName = row.getText("ln");
    info.mmcList = row.getText("mmc");
    info.englishName = row.getText("n");
    info.numberLengths = row.getText("numc");
    info.callingCode = row.getText("pnum");
    const QString r1 = row.getText("r1");
    // Anchoring makes a match cover the whole text; an empty r1 leaves the pattern empty, so
    // _isMatch returns false.
    info.mobilePattern = r1.isEmpty() ? QString() : QRegularExpression::anchoredPattern(r1);
}
