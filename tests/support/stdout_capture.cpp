/*
 * Swaps a descriptor for a nameless temporary file, so writes made below the C and C++ streams are
 * caught too.
 */
#include "support/stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

StreamCapture::StreamCapture(int fd) : fd_(fd)
{
    char name[] = "/tmp/norvika-capture-XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    // Text buffered earlier must reach the real stream, not the capture.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

StreamCapture::~StreamCapture()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
}

QByteArray StreamCapture::text()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    QByteArray all;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    // pread leaves alone the file offset shared with fd_, so later writes still go to the end.
    while ((n = pread(file_, buffer, sizeof buffer, offset)) > 0) {
        all.append(buffer, n);
        offset += n;
    }
    return all;
}
