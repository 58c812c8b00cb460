// Operations of SerialSenderApp: get_port_names and update_ports ("↻
// Rafraîchir"), and the port list kept up to date at each hot-plug notice,
// its selection following the chosen board (port_choice.h).

#include "app/serial_sender_app.h"

#include "serial_link/port_filter.h"

#include <QComboBox>
#include <QTimer>

#include <iostream>

QStringList SerialSenderApp::get_port_names()
{
    return port_names_in(platform.serial_ports());
}

QStringList SerialSenderApp::port_names_in(const std::vector<ListedPort>& listed) const
{
    QStringList names;
    for (const ListedPort& port : listed)
        names << QString::fromStdString(port.name);
    return filter_port_names(names, platform.is_windows());
}

void SerialSenderApp::update_ports()
{
    show_ports(platform.serial_ports(), PortSelection::first);
}

void SerialSenderApp::update_ports_from(const std::optional<std::vector<ListedPort>>& listed)
{
    if (!listed) {
        update_ports();
        return;
    }
    show_ports(*listed, PortSelection::first);
}

void SerialSenderApp::follow_ports(const std::vector<ListedPort>& listed)
{
    show_ports(listed, PortSelection::kept);
}

void SerialSenderApp::select_kept_board(const BoardRecord& board)
{
    port_choice.choose_board(board, listed_ports);
    show_ports(listed_ports, PortSelection::kept, false);
}

void SerialSenderApp::show_ports(const std::vector<ListedPort>& listed, PortSelection selection, bool print)
{
    listed_ports = listed;
    const std::vector<ListedPort> offered = filter_ports(listed, platform.is_windows());
    const QStringList names = port_names_in(listed);
    const QStringList labels = offered.empty() ? names : port_labels(offered);

    QStringList shown_names;
    QStringList shown_labels;
    for (int i = 0; i < port_menu->count(); ++i) {
        shown_names << port_menu->itemData(i).toString();
        shown_labels << port_menu->itemText(i);
    }
    // A refresh always prints; the list kept up to date prints when its ports change.
    if (print && (selection == PortSelection::first || names != shown_names))
        std::cout << format_port_list(names).toLocal8Bit().toStdString() << std::endl;
    if (labels != shown_labels || names != shown_names) {
        const QSignalBlocker quiet(port_menu);
        port_menu->clear();
        for (qsizetype i = 0; i < names.size(); ++i)
            port_menu->addItem(labels[i], names[i]);
    }

    QString selected = names.first();
    if (selection == PortSelection::kept) {
        if (const std::optional<std::string> board = port_choice.follow(listed))
            selected = QString::fromStdString(*board);
        else if (names.contains(port_var->get()))
            // The chosen board is away: what is selected stays while it is listed.
            selected = port_var->get();
        // A port still getting its identity may be the board: judged again once it has had the time.
        if (port_choice.undecided())
            QTimer::singleShot(identity_settle, lifetime_,
                               [this] { run_handler("follow_ports", [this] { follow_ports(listed_ports); }); });
        moving_selection_ = true;
    }
    port_var->set(selected);
    moving_selection_ = false;
    // Setting the same value again does not notify, so show it here too.
    port_menu->setCurrentIndex(port_menu->findData(selected));
}

void SerialSenderApp::port_selected(const QString& port)
{
    // The list's own moves keep the choice; placeholders stand for no board.
    if (moving_selection_ || is_port_placeholder(port))
        return;
    port_choice.choose(port.toStdString(), listed_ports);
}
