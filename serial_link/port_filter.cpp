// Library, no widget: the port names offered to the operator, and the line
// printed for them.

#include "serial_link/port_filter.h"

QStringList filter_port_names(const QStringList& device_names, bool windows)
{
    if (device_names.isEmpty())
        return {no_port_found};
    QStringList kept;
    for (const QString& name : device_names) {
        const bool usb = windows ? name.toUpper().startsWith("COM")
                                 : name.contains("ttyACM") || name.contains("ttyUSB");
        if (usb)
            kept << name;
    }
    if (kept.isEmpty())
        return {no_usb_port_found};
    return kept;
}

QString format_port_list(const QStringList& ports)
{
    QStringList quoted;
    for (const QString& port : ports)
        quoted << "'" + port + "'";
    return "[" + quoted.join(", ") + "]";
}
