/*
 * A length-prefixed request and response channel to a child process over two pipes. create makes
 * both pipes and records the child's ends as decimal arguments. writeRequest sends a 4-byte length
 * in the machine's byte order and then the XML body; readReponse reads the length, checks it and
 * then reads the body. Every read and write first waits with poll, limited by timeoutMs, and a
 * descriptor of 0 counts as closed in waitFor, write and close.
 */
#include "mobiledevice_pipe.h"

#include <QByteArray>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <unistd.h>

mobiledevice_pipe::mobiledevice_pipe(int timeoutMs)
    : timeoutMs(timeoutMs)
{
}

mobiledevice_pipe::~mobiledevice_pipe()
{
    close();
}

bool mobiledevice_pipe::create()
{
    // The response pipe is made first; when the request pipe fails, the response pipe stays open
    // until close().
    bool created = ::pipe(responsePipe) == 0;
    if (!created) {
        responsePipe[0] = responsePipe[1] = 0;
    } else if (::pipe(requestPipe) != 0) {
        requestPipe[0] = requestPipe[1] = 0;
        created = false;
    }
    // Set whether or not creation succeeded, from whatever the fields hold.
    childReadArg = QString::number(requestPipe[0]);
    childWriteArg = QString::number(responsePipe[1]);
    return created;
}

void mobiledevice_pipe::close()
{
    // Each end is closed once and then zeroed, so close can run again, as it does from the
    // destructor.
    for (int *fd : { &responsePipe[0], &responsePipe[1], &requestPipe[0], &requestPipe[1] }) {
        if (*fd != 0) {
            ::close(*fd);
            *fd = 0;
        }
    }
}

bool mobiledevice_pipe::waitFor(int fd, short events)
{
    if (fd == 0)
        return false;
    pollfd entry {};
    entry.fd = fd;
    entry.events = events;
    for (;;) {
        // A limit of 0 or less becomes -1, poll's wait without limit.
        const int rc = ::poll(&entry, 1, timeoutMs > 0 ? timeoutMs : -1);
        // A signal that interrupts the wait restarts it with the full timeout.
        if (rc < 0 && errno == EINTR)
            continue;
        // A hang-up still lets a read see the end of the data.
        return rc > 0 && (entry.revents & (events | POLLHUP));
    }
}

int mobiledevice_pipe::read(char *buffer, int length)
{
    int collected = 0;
    // A pipe read can return fewer bytes than asked, so each round waits and reads again until the
    // length is met.
    while (collected < length) {
        if (!waitFor(responsePipe[0], POLLIN))
            break;
        const ssize_t got = ::read(responsePipe[0], buffer + collected, size_t(length - collected));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of the data, which appears once the child has closed its write end.
        if (got <= 0)
            break;
        collected += int(got);
    }
    return collected;
}

int mobiledevice_pipe::write(const char *data, int length, bool sync)
{
    int written = 0;
    if (waitFor(requestPipe[1], POLLOUT)) {
        // A negative length is written as 0 bytes.
        const ssize_t rc = ::write(requestPipe[1], data, size_t(qMax(length, 0)));
        written = rc > 0 ? int(rc) : 0;
    }
    if (sync && requestPipe[1] != 0)
        ::fsync(requestPipe[1]);
    return written;
}

bool mobiledevice_pipe::writeRequest(const PlistCFType &request)
{
    const QByteArray body = request.CFPropertyListToBytes(CFPropertyListXMLFormat);
    if (body.isEmpty())
        return true;
    // Example: a 300-byte body gives the header bytes 2C 01 00 00 on a little-endian machine.
    const uint32_t length = uint32_t(body.size());
    char header[sizeof length];
    std::memcpy(header, &length, sizeof length);
    if (!waitFor(requestPipe[1], POLLOUT))
        return false;
    const ssize_t sent = ::write(requestPipe[1], header, sizeof header);
    ::fsync(requestPipe[1]);
    // A partly written header fails the request before any of the body is sent.
    if (sent != ssize_t(sizeof header))
        return false;
    return write(body.constData(), body.size(), true) == body.size();
}

PlistCFType mobiledevice_pipe::readReponse()
{
    char header[sizeof(uint32_t)];
    if (read(header, sizeof header) != int(sizeof header))
        return PlistCFType();
    uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    // A length beyond what one buffer can hold cannot be a message of this channel.
    if (length < 1 || length > uint32_t(INT_MAX))
        return PlistCFType();
    QByteArray body(int(length), Qt::Uninitialized);
    // A short body, after a timeout or a closed pipe, gives an empty value.
    if (read(body.data(), body.size()) != body.size())
        return PlistCFType();
    return PlistCFType::createCFPropertyList(body);
}
