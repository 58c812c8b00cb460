#include "app/platform.h"

#include <QCoreApplication>
#include <QSerialPortInfo>

Platform Platform::production()
{
    Platform platform;
    platform.is_windows = [] {
#ifdef Q_OS_WIN
        return true;
#else
        return false;
#endif
    };
    platform.serial_port_names = [windows = platform.is_windows] {
        QStringList names;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            names << (windows() ? info.portName() : info.systemLocation());
        return names;
    };
    platform.program_dir = [] { return QCoreApplication::applicationDirPath(); };
    platform.resource_dir = []() -> std::optional<QString> { return std::nullopt; };
    return platform;
}
