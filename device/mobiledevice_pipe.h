#pragma once

#include "foundation/PlistCFType.h"

#include <QString>

// A request and response channel to a child process over two anonymous pipes. One message is a
// 4-byte length in the machine's byte order followed by that many bytes of an XML property list.
// Meant for one thread.
class mobiledevice_pipe {
public:
    // Every wait for readiness is limited to timeoutMs; 0 or less waits without limit.
    explicit mobiledevice_pipe(int timeoutMs);
    ~mobiledevice_pipe();
    mobiledevice_pipe(const mobiledevice_pipe &) = delete;
    mobiledevice_pipe &operator=(const mobiledevice_pipe &) = delete;

    // Creates the response pipe, then the request pipe; true when both exist. The child's ends go
    // to the child as childReadArg and childWriteArg.
    bool create();
    bool connect() { return true; }
    void close();

    // Collects up to length bytes of the response pipe, stopping at a timeout, an error or the end
    // of the data; the number collected.
    int read(char *buffer, int length);
    // One wait and one write on the request pipe; the number written, 0 on a timeout or an error.
    // With sync the descriptor is flushed afterwards (also for length 0).
    int write(const char *data, int length, bool sync);

    // A value that serialises to nothing is not sent and counts as sent.
    bool writeRequest(const PlistCFType &request);
    // An empty value on a timeout, an error, the end of the data or a length below 1.
    PlistCFType readReponse();

    int timeoutMs;
    // [0] read end, [1] write end; 0 counts as closed.
    int responsePipe[2] = { 0, 0 };
    int requestPipe[2] = { 0, 0 };
    QString childReadArg; // the request pipe's read end, in decimal
    QString childWriteArg; // the response pipe's write end, in decimal

private:
    bool waitFor(int fd, short events);
};
