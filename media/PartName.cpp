/*
 * Joins a dot, one random 64-bit number in base 36 (at most 13 digits) and ".part".
 */
#include "PartName.h"

#include <QRandomGenerator>

QString partFileName()
{
    return QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate64(), 36)
        + QStringLiteral(".part");
}
