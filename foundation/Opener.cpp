/*
 * Starts xdg-open through a replaceable launcher and passes each path or address as its only
 * argument. launcher() keeps the current function in a function-local static, which starts as
 * QProcess::startDetached, and setLauncher swaps it.
 */
#include "Opener.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace opener {
namespace {

bool startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

Launcher &launcher()
{
    static Launcher current = startDetached;
    return current;
}

bool launch(const QString &target)
{
    return launcher()(QStringLiteral("xdg-open"), QStringList { target });
}

} // namespace

Launcher setLauncher(Launcher replacement)
{
    Launcher previous = launcher();
    launcher() = replacement ? std::move(replacement) : Launcher(startDetached);
    return previous;
}

bool openPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // An absolute path starts with "/", so the opener never mistakes it for an option.
    return launch(QFileInfo(path).absoluteFilePath());
}

bool openUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    // Text with no scheme, such as "example.org" or "-x", is refused here.
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return false;
    // file: addresses go through openPath and so reach the opener as absolute paths.
    if (parsed.isLocalFile())
        return openPath(parsed.toLocalFile());
    // FullyEncoded percent-encodes spaces and other special characters, so the address travels as
    // one token.
    return launch(parsed.toString(QUrl::FullyEncoded));
}

} // namespace opener
