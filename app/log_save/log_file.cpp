#include "app/log_save/log_file.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Qt returns a short count, with no error set, when the system wrote part of
// a piece and failed on the rest; writing the rest again gets the system's reason.
bool write_all(QFileDevice& file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const qint64 written = file.write(bytes.data(), qint64(bytes.size()));
        if (written <= 0)
            return false;
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

// QSaveFile writes a temporary file in the destination's folder and renames
// it over the destination at commit(); dropped uncommitted, it removes it.
// The fallback that writes the destination in place is left off: a failure
// must never leave half a file under the operator's name.
class ReplacingFile final : public LogFile {
public:
    explicit ReplacingFile(const QString& path) : file_(path) {}

    bool open()
    {
        file_.setDirectWriteFallback(false);
        // Unbuffered: a write that fails says so at once, with the system's reason.
        return file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool write(std::string_view bytes) override { return write_all(file_, bytes); }
    bool finish() override { return file_.commit(); }
    QString error() const override { return file_.errorString(); }

private:
    QSaveFile file_;
};

class AppendingFile final : public LogFile {
public:
    explicit AppendingFile(const QString& path) : file_(path) {}

    // Unbuffered: each write reaches the file at once, and fails at once.
    bool open() { return file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered); }
    bool write(std::string_view bytes) override { return write_all(file_, bytes); }
    bool finish() override { return file_.flush(); }
    QString error() const override { return file_.errorString(); }

private:
    QFile file_;
};

template <typename File>
std::unique_ptr<LogFile> opened(const QString& path, QString* error)
{
    auto file = std::make_unique<File>(path);
    if (file->open())
        return file;
    *error = file->error();
    return nullptr;
}

}  // namespace

LogFileOpener real_log_files()
{
    return [](const QString& path, LogFile::Mode mode, QString* error) -> std::unique_ptr<LogFile> {
        if (mode == LogFile::Mode::replace)
            return opened<ReplacingFile>(path, error);
        return opened<AppendingFile>(path, error);
    };
}
