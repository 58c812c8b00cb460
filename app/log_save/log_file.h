#pragma once
// Where a saved log goes, as a seam: the saving and recording threads write
// through a LogFile, which production opens on the file system and tests
// replace to make any step fail.
//
// A file opened to `replace` is written beside its destination and takes the
// destination's name only when finish() succeeds: until then, and for good
// after a failure or when it is dropped unfinished, the destination is as it
// was and nothing is left beside it. A file opened to `append` is written on
// at its end; finish() makes sure that what was written reached the file.
//
// A LogFile belongs to the thread that opened it. Failures carry the
// platform's own message.

#include <QString>

#include <functional>
#include <memory>
#include <string_view>

class LogFile {
public:
    enum class Mode { replace, append };

    virtual ~LogFile() = default;
    // False on failure, which error() then tells.
    virtual bool write(std::string_view bytes) = 0;
    virtual bool finish() = 0;
    virtual QString error() const = 0;
};

// Opens `path`; null on failure, with the reason in `*error`.
using LogFileOpener =
    std::function<std::unique_ptr<LogFile>(const QString& path, LogFile::Mode mode, QString* error)>;

// Files on the file system: QSaveFile to replace, QFile to append.
LogFileOpener real_log_files();
