// Library, no widget: the port names offered to the operator, what the menu
// says of each, and the line printed for them.

#include "serial_link/port_filter.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

// Turns listed ports into the names, labels and printed line that show_ports uses.
// filter_port_names and filter_ports apply the same test in the same order, so a label and a name
// at the same index belong to the same port. They differ only when no port passes: the first
// returns one placeholder, the second an empty list. Nothing is kept between calls.
const QString label_separator = QStringLiteral(" — ");
const QString bootloader_word = QStringLiteral("bootloader");
// The fewest characters of a serial number shown, counted from its end.
constexpr qsizetype serial_tail_length = 4;

bool offered(const QString& name, bool windows)
{
    // The Windows test ignores case; elsewhere the match may sit anywhere, so a full path such as
    // "/dev/ttyACM0" passes.
    return windows ? name.toUpper().startsWith("COM") : name.contains("ttyACM") || name.contains("ttyUSB");
}

// The product a port is of, for telling boards apart: its ids, else its name.
std::pair<QString, QString> product_of(const UsbIdentity& identity)
{
    // Equal ids make one product even if the names differ. The empty first half below keeps a
    // product known by name apart from one known by ids.
    if (identity.has_ids())
        return {QString::number(*identity.vendor_id, 16), QString::number(*identity.product_id, 16)};
    return {QString(), QString::fromStdString(identity.product_name)};
}

// The shortest tail, from four characters up, that no two serial numbers share.
qsizetype distinct_tail_length(const std::vector<QString>& serials)
{
    qsizetype longest = 0;
    for (const QString& serial : serials)
        longest = std::max(longest, serial.size());
    // With "AB1234" and "CD1234", length 4 gives one shared tail, "1234"; length 5 gives "B1234"
    // and "D1234", so 5 is returned. Identical serial numbers never separate and fall through to
    // the full length.
    for (qsizetype length = serial_tail_length; length < longest; ++length) {
        std::set<QString> tails;
        for (const QString& serial : serials)
            tails.insert(serial.right(length));
        if (tails.size() == serials.size())
            return length;
    }
    return longest;
}

}  // namespace

QStringList filter_port_names(const QStringList& device_names, bool windows)
{
    // The result is never empty, which lets show_ports take its first entry unchecked.
    if (device_names.isEmpty())
        return {no_port_found};
    QStringList kept;
    for (const QString& name : device_names)
        if (offered(name, windows))
            kept << name;
    if (kept.isEmpty())
        return {no_usb_port_found};
    return kept;
}

std::vector<ListedPort> filter_ports(const std::vector<ListedPort>& listed, bool windows)
{
    std::vector<ListedPort> kept;
    for (const ListedPort& port : listed)
        if (offered(QString::fromStdString(port.name), windows))
            kept.push_back(port);
    return kept;
}

bool is_port_placeholder(const QString& entry)
{
    return entry == no_port_found || entry == no_usb_port_found;
}

QStringList port_labels(const std::vector<ListedPort>& ports)
{
    // Serial numbers by product, where two boards or more share one.
    std::map<std::pair<QString, QString>, std::vector<QString>> serials;
    for (const ListedPort& port : ports)
        if (!port.identity.serial_number.empty())
            serials[product_of(port.identity)].push_back(QString::fromStdString(port.identity.serial_number));
    // A product with a single serial number gets no entry here, so its label shows no tail.
    std::map<std::pair<QString, QString>, qsizetype> tail_length;
    for (const auto& [product, numbers] : serials)
        if (numbers.size() > 1)
            tail_length[product] = distinct_tail_length(numbers);

    QStringList labels;
    for (const ListedPort& port : ports) {
        const UsbIdentity& identity = port.identity;
        QStringList said;
        if (!identity.product_name.empty())
            said << QString::fromStdString(identity.product_name);
        else if (identity.has_ids())
            said << QStringLiteral("%1:%2")
                        .arg(*identity.vendor_id, 4, 16, QChar('0'))
                        .arg(*identity.product_id, 4, 16, QChar('0'));
        QStringList details;
        if (is_bootloader_identity(identity))
            details << bootloader_word;
        // A port without a serial number gets no tail, even when others of its product do.
        if (const auto tail = tail_length.find(product_of(identity));
            tail != tail_length.end() && !identity.serial_number.empty())
            details << "…" + QString::fromStdString(identity.serial_number).right(tail->second);
        // Parentheses only after a product: "Name (bootloader, …1234)", but plain "bootloader"
        // when nothing precedes it.
        if (!details.isEmpty())
            said << (said.isEmpty() ? details.join(", ") : "(" + details.join(", ") + ")");
        const QString name = QString::fromStdString(port.name);
        labels << (said.isEmpty() ? name : name + label_separator + said.join(' '));
    }
    return labels;
}

QString format_port_list(const QStringList& ports)
{
    QStringList quoted;
    for (const QString& port : ports)
        quoted << "'" + port + "'";
    return "[" + quoted.join(", ") + "]";
}
