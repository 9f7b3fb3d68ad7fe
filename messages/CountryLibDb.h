#pragma once

#include "foundation/AbsDb.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <optional>

// One country: its codes, names and what makes a national number a mobile number.
struct _CountryInfo {
    // ISO 3166-1 two-letter code, upper case.
    QString countryCode;
    QString englishName;
    // The name in the country's own language.
    QString localName;
    // International calling code, digits only.
    QString callingCode;
    // Mobile country codes, separated by ",".
    QString mmcList;
    // Valid lengths of a national number without trunk prefix, separated by ",".
    QString numberLengths;
    // Expression of a national mobile number, anchored to the whole text; empty in the empty
    // record (and for a country the data gives none).
    QString mobilePattern;

    // The address in the form handles and the name cache are keyed by: an address with a letter
    // or "@" in lower case; a number cleaned to its digits and "+", with "+" and the calling code
    // when the country's rules recognise it.
    QString formatNumber(const QString &number) const;
    bool _isLengthValid(int length) const;
    bool _isMatch(const QString &text) const;

private:
    // The compiled mobilePattern, made on first use for the pattern text it was made from.
    mutable QRegularExpression m_mobileRx;
    mutable QString m_mobileRxSource;
};

// The country table "countries.db" in the data folder, copied there from ":res/countries.db" on
// first use and opened read-only.
class CountryLibDb : public AbsDb {
public:
    // mmc: the mobile country code of the default record ("" for none).
    explicit CountryLibDb(const QString &mmc);
    ~CountryLibDb() override;

    void openCheck() override;

    // The record of an ISO code (any case), or the default record with found false.
    _CountryInfo infoByCode(const QString &code, bool *found);
    // The record of a device's locale country from the table in the data folder (an empty
    // record for a code it lacks); raises when the table cannot be read.
    static _CountryInfo ofDevice(const QString &localeCountry);
    // The record of a mobile country code, taken as given, or the default record with found false.
    _CountryInfo infoByMMC(const QString &mmc, bool *found);
    const _CountryInfo &defCountryInfo();
    void fillCountryInfo(_CountryInfo &info, Sqlite3Cursor &row);

    QString defaultMmc;
    _CountryInfo defaultInfo;

private:
    // Records by upper-case ISO code, empty for a code the table lacks: the scans for deleted
    // messages ask once for every row they weigh. Bounded, as carved codes can be any text.
    QHash<QString, std::optional<_CountryInfo>> m_byCode;
};
