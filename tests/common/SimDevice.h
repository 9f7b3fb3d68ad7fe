#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// The fixture devices of tests/simdevice/devices.
namespace simdev {
extern const char *const OLD; // iPhone 4S, iOS 6.1.3 ("iphone4s-ios6")
extern const char *const NEW; // iPhone 11, iOS 16.7.2 ("iphone11-ios16"), holds a 20,000-byte file
extern const char *const IPAD; // iPad, iOS 12.4.1 ("ipad-ios12")
} // namespace simdev

// The simulated USB multiplexer with its devices (tests/simdevice/simdevice.py), on a socket and a
// state folder of its own in a fresh temporary folder, so that tests can run side by side. While it
// runs, USBMUXD_SOCKET_ADDRESS of this process points libimobiledevice at it.
class SimDevice {
public:
    enum State {
        Fresh, // no device trusts this computer yet
        Paired // every fixture device trusts this computer
    };

    // `folders` are names of fixture folders; `extra` goes to simdevice.py as it stands.
    explicit SimDevice(State state = Paired,
        const QStringList &folders = { "iphone4s-ios6", "iphone11-ios16", "ipad-ios12" },
        const QStringList &extra = {});
    ~SimDevice();
    SimDevice(const SimDevice &) = delete;
    SimDevice &operator=(const SimDevice &) = delete;

    // False when the simulator did not come up; error() says why.
    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }

    // One control command ("detach NEW", "pair NEW pending 2", ...); the answer line, "OK ..." or
    // "ERR ...". A word that is one of the fixture names above ("NEW") stands for that device.
    QString control(const QString &line);
    // True when the answer starts with "OK".
    bool ok(const QString &line) { return control(line).startsWith(QLatin1String("OK")); }

    QString address() const { return m_address; }
    QString statePath() const;
    // A path in the device's working copy of its media folder (what AFC sees).
    QString media(const QString &udid, const QString &path) const;
    // The last lines of the simulator's log, for failure messages.
    QString logTail(int lines = 25) const;

    void stop();
    // Starts it again on the same state folder (after stop(), for example to change a device's
    // working copy of its description in between).
    bool start();

private:
    QStringList m_folders;
    QStringList m_extra;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
    QString m_control;
    QString m_error;
    bool m_ready = false;
};

} // namespace testsupport
