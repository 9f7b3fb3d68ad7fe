#pragma once

// A file exporter of one kind of record (messages, contacts): the export thread builds it for the
// chosen format, calls init() once, write() once per record in order, and uninit() once, also
// after a cancel or an exception from init() or write(). init() and write() raise
// std::runtime_error with a UTF-8 text for the user; uninit() raises nothing and is harmless when
// the output was never opened. The message exporters differ: their uninit() raises when the output
// could not be completed, and after a cancel they are released without it.
template <typename T> class AbsFormatExport {
public:
    virtual ~AbsFormatExport() = default;
    virtual void init() = 0;
    virtual void write(T &record) = 0;
    virtual void uninit() = 0;
};
