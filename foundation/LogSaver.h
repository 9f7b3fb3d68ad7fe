#pragma once

// The daily log: every Qt debug, info, warning, critical and fatal message of every thread is
// appended, with its kind and the local time, to "log-yyyyMMdd.txt" in the log folder.

#include <QString>
#include <QtGlobal>

// Stores the folder, deletes the oldest files beyond keep (by name), then installs log_output as
// Qt's message handler.
void logsaver_install_msghandler(const QString &folder, int keep);

void log_output(QtMsgType type, const QMessageLogContext &context, const QString &text);
