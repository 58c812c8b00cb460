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
    platform.serial_ports = [windows = platform.is_windows] {
        std::vector<ListedPort> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            ListedPort port{(windows() ? info.portName() : info.systemLocation()).toStdString(), {}};
            if (info.hasVendorIdentifier())
                port.identity.vendor_id = info.vendorIdentifier();
            if (info.hasProductIdentifier())
                port.identity.product_id = info.productIdentifier();
            port.identity.serial_number = info.serialNumber().toStdString();
            ports.push_back(std::move(port));
        }
        return ports;
    };
    platform.program_dir = [] { return QCoreApplication::applicationDirPath(); };
    platform.resource_dir = []() -> std::optional<QString> { return std::nullopt; };
    return platform;
}

std::vector<ListedPort> ports_without_identity(const QStringList& names)
{
    std::vector<ListedPort> ports;
    for (const QString& name : names)
        ports.push_back(ListedPort{name.toStdString(), {}});
    return ports;
}
