#pragma once
// Stand-ins for the outside programs of the flasher tests: shell scripts in a
// temporary folder playing `bossac`, a folder holding only `which`, and the
// search path set for the length of a test. Header-only, shared by the
// flashing tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>

#include <sys/types.h>

namespace stand_in {

// A temporary folder; removed with the object.
class Folder {
public:
    Folder()
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
    }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

    // Writes `bytes` to `name`, creating sub-folders, with the given permissions.
    QString write(const QString& name, const QByteArray& bytes,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) const
    {
        const QString path = file(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
        out.close();
        out.setPermissions(permissions);
        return path;
    }

    // A shell script; the scripts find the usual commands whatever the test's search path.
    QString script(const QString& name, const QString& body, bool executable = true) const
    {
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        return write(name, ("#!/bin/sh\nPATH=/usr/bin:/bin\n" + body).toUtf8(), permissions);
    }

    // A link to the system's `which`, so that a search path made of this folder has it.
    void add_which() const { QFile::link("/usr/bin/which", file("which")); }

private:
    QTemporaryDir dir_;
};

// What a stand-in bossac does.
struct Bossac {
    // The version its help text names; empty: a help text naming none.
    QString version = "1.9.1";
    // Shell lines run on "--help" after the help text; the probe then ends with status 1.
    QString on_help;
    // Shell lines run for the programming run, after its arguments are recorded.
    QString on_run = "echo 'Write 64 bytes to flash'\n";
};

// Its script: on "--help" it prints a help text as bossac does and ends with
// status 1; otherwise it writes the path it was started by and its arguments, one a line, to `args_file`.
inline QString bossac_script(const Bossac& bossac, const QString& args_file)
{
    QString help = "echo 'Usage: bossac [OPTION...] [FILE]'\n";
    if (!bossac.version.isEmpty())
        help += "echo 'Basic Open Source SAM-BA Application (BOSSA) Version " + bossac.version + "'\n";
    help += "echo 'Flash programmer for Atmel SAM devices.'\n";
    return "if [ \"$1\" = --help ]; then\n" + help + bossac.on_help + "exit 1\nfi\n"
           + "printf '%s\\n' \"$0\" \"$@\" > '" + args_file + "'\n" + bossac.on_run;
}

// Sets the search path for its lifetime, then puts the old one back.
class SearchPath {
public:
    explicit SearchPath(const QStringList& folders) : saved_(qgetenv("PATH"))
    {
        qputenv("PATH", folders.join(':').toLocal8Bit());
    }
    ~SearchPath() { qputenv("PATH", saved_); }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    QByteArray saved_;
};

// Sets the working directory for its lifetime.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : saved_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(saved_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    QString saved_;
};

// The argument list a stand-in recorded.
inline QStringList recorded_arguments(const QString& args_file)
{
    QFile in(args_file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Shell lines for a stand-in that outlives any limit and has a child of its
// own which ignores TERM: it writes its process group and that child's pid
// to `record_file`, then waits for the child.
inline QString stubborn_family(const QString& record_file)
{
    return "(trap '' TERM; exec sleep 120) &\n"
           "read -r pid name state parent group rest < /proc/$$/stat\n"
           "echo \"$$ $group $!\" > '" + record_file + "'\n"
           "wait\n";
}

// What stubborn_family() recorded: its own pid, its group, its child's pid.
struct Family {
    pid_t pid = 0;
    pid_t group = 0;
    pid_t child = 0;
};

inline std::optional<Family> recorded_family(const QString& record_file)
{
    QFile in(record_file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = in.readAll().simplified().split(' ');
    if (fields.size() != 3)
        return std::nullopt;
    return Family{pid_t(fields[0].toInt()), pid_t(fields[1].toInt()), pid_t(fields[2].toInt())};
}

// The processes of this group that are not zombies, as "pid (name) state".
inline QStringList live_processes_in_group(pid_t group)
{
    QStringList live;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool is_pid = false;
        entry.toInt(&is_pid);  // not "self" nor "thread-self", which repeat a process
        if (!is_pid)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
        const qsizetype name_end = text.lastIndexOf(')');
        if (name_end < 0)
            continue;
        const QList<QByteArray> fields = text.mid(name_end + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z" && fields[0] != "X")
            live << QString::fromLocal8Bit(text.left(name_end + 3));
    }
    return live;
}

}  // namespace stand_in
