#pragma once
// Captures what the process writes on a standard stream (fd 1 or 2) while alive.

#include <QByteArray>

class StreamCapture {
public:
    explicit StreamCapture(int fd);
    ~StreamCapture();
    // What was written since the capture started.
    QByteArray text();

private:
    int fd_;
    int saved_;
    int file_;
};
