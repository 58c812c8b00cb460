#pragma once
// The real bossac, made to wait for answers the simulated board still owes
// (see bossac_answer_wait.cpp), for the tests that run it against the board.
// Tests using it are built with BOSSAC_ANSWER_WAIT naming that library.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// An environment variable for the programs started during one test, put
// back however the test ends.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray saved_;
};

// Bytes written by the host and answers from the board each take a hop
// through a thread that a loaded machine may leave waiting for longer than
// bossac's 100 ms read limits; bossac runs with bossac_answer_wait preloaded,
// which waits for an answer still owed, and says how late each one was.
class PatientBossac {
public:
    PatientBossac()
        : preload_("LD_PRELOAD", join(BOSSAC_ANSWER_WAIT, qgetenv("LD_PRELOAD"))),
          log_("NORVIKA_BOSSAC_LATE_LOG", QFile::encodeName(folder_.filePath("late")))
    {
    }

    // Reads what the preloaded library wrote since the last call.
    void take_report()
    {
        QFile file(folder_.filePath("late"));
        QList<QByteArray> lines;
        if (file.open(QIODevice::ReadOnly))
            lines = file.readAll().trimmed().split('\n');
        file.remove();
        opened_ = int(lines.count("open"));
        lines.removeAll("open");
        lines.removeAll("");
        long latest = -1;
        long its_limit = 0;
        int unanswered = 0;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.value(1).toLong() > latest) {
                latest = fields.value(1).toLong();
                its_limit = fields.value(0).toLong();
            }
            unanswered += fields.value(2) == "0";
        }
        report_ = QString("%1 late answers").arg(lines.size());
        if (!lines.isEmpty())
            report_ += QString(", latest %1 ms past bossac's %2 ms limit, %3 never came")
                           .arg(latest).arg(its_limit).arg(unanswered);
    }
    // Whether bossac opened the board's port with the library loaded.
    bool saw_board() const { return opened_ > 0; }
    // How many answers came after bossac's own limit, and the latest.
    const QString& report() const { return report_; }

private:
    static QByteArray join(const QByteArray& first, const QByteArray& rest)
    {
        return rest.isEmpty() ? first : first + ':' + rest;
    }

    QTemporaryDir folder_;
    ScopedVariable preload_;
    ScopedVariable log_;
    int opened_ = 0;
    QString report_;
};
