// Operations of SerialSenderApp: get_port_names and update_ports ("↻
// Rafraîchir").

#include "app/serial_sender_app.h"

#include "serial_link/port_filter.h"

#include <QComboBox>

#include <iostream>

QStringList SerialSenderApp::get_port_names()
{
    return port_names_in(platform.serial_ports());
}

QStringList SerialSenderApp::port_names_in(const std::vector<ListedPort>& listed) const
{
    // The menu shows device names only; the identities serve to follow the board.
    QStringList names;
    for (const ListedPort& port : listed)
        names << QString::fromStdString(port.name);
    return filter_port_names(names, platform.is_windows());
}

void SerialSenderApp::update_ports()
{
    show_ports(get_port_names());
}

void SerialSenderApp::update_ports_from(const std::optional<std::vector<ListedPort>>& listed)
{
    if (!listed) {
        update_ports();
        return;
    }
    show_ports(port_names_in(*listed));
}

void SerialSenderApp::show_ports(const QStringList& ports)
{
    std::cout << format_port_list(ports).toLocal8Bit().toStdString() << std::endl;
    port_menu->clear();
    port_menu->addItems(ports);
    port_var->set(ports.first());
    // Setting the same value again does not notify, so show it here too.
    port_menu->setCurrentIndex(port_menu->findText(ports.first()));
}
