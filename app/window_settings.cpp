// WindowSettings: the settings kept between runs, restored and written.

#include "app/window_settings.h"

#include "app/log_view/log_view.h"
#include "app/serial_sender_app.h"
#include "serial_link/baud_rate.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPoint>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QWidget>

#include <string_view>

namespace {

// These strings are the stored format: change one and the value kept under the old key is no
// longer found.
const QString port_name_key = QStringLiteral("port/nom");
const QString port_vendor_key = QStringLiteral("port/id_fabricant");
const QString port_product_key = QStringLiteral("port/id_produit");
const QString port_serial_key = QStringLiteral("port/numero_serie");
const QString baud_rate_key = QStringLiteral("baudrate");
const QString firmware_key = QStringLiteral("fichier_bin");
const QString times_key = QStringLiteral("journal/heures_affichees");
const QString size_key = QStringLiteral("fenetre/taille");
const QString position_key = QStringLiteral("fenetre/position");

bool parses_as_baud_rate(const QString& text)
{
    // Views the QString's own UTF-16 buffer without a copy, so the view must not outlive `text`.
    return parse_baud_rate(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                               static_cast<std::size_t>(text.size())))
        .has_value();
}

std::optional<std::uint16_t> kept_id(const QSettings& store, const QString& key)
{
    bool ok = false;
    // A missing key or a value that is not a number leaves `ok` false. The range check must
    // precede the cast, which would turn 65536 into 0.
    const uint id = store.value(key).toUInt(&ok);
    if (!ok || id > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(id);
}

// Wayland lets no window place itself: the compositor does.
bool platform_places_windows()
{
    return QGuiApplication::platformName().startsWith("wayland");
}

}  // namespace

// `app` is held by reference and must outlive this object; its values and widgets must exist
// already, as restore() uses them at once.
WindowSettings::WindowSettings(SerialSenderApp& app, std::unique_ptr<QSettings> store, QObject* parent)
    : QObject(parent), app_(app), store_(std::move(store))
{
    if (!store_)
        return;
    // Restoring comes before watching, so that the values set here are not written straight back
    // by the handlers and the event filter.
    restore();
    watch_changes();
}

// Out of line: QSettings is complete here. Qt drops the event filter with this object.
WindowSettings::~WindowSettings() = default;

void WindowSettings::restore()
{
    QSettings& store = *store_;
    // An empty name means no port was kept. Ids that are missing or out of range stay unset, and a
    // missing serial number becomes an empty string.
    if (const QString name = store.value(port_name_key).toString(); !name.isEmpty()) {
        BoardRecord board{name.toStdString(), {}};
        board.identity.vendor_id = kept_id(store, port_vendor_key);
        board.identity.product_id = kept_id(store, port_product_key);
        board.identity.serial_number = store.value(port_serial_key).toString().toStdString();
        app_.select_kept_board(board);
    }
    if (const QString baud = store.value(baud_rate_key).toString(); parses_as_baud_rate(baud))
        app_.baudrate_var->set(baud);
    // A path refused here stays in the store, so it is tried again at the next start unless
    // another has replaced it.
    if (const QString firmware = store.value(firmware_key).toString();
        !firmware.isEmpty() && QFileInfo(firmware).isFile())
        app_.bin_file_var->set(firmware);
    // Without contains(), a missing key would read as false and override the log's own default.
    if (store.contains(times_key))
        app_.text_area->set_times_shown(store.value(times_key).toBool());
    if (const QSize size = store.value(size_key).toSize(); size.isValid() && !size.isEmpty())
        app_.root->resize(size);
    // A missing key would read as (0, 0), a real position. The point tested lies 20 pixels inside
    // the corner: with a single 1920x1080 screen at the origin, (1900, 100) gives (1920, 120),
    // just outside, and the window is not moved.
    if (store.contains(position_key) && !platform_places_windows()) {
        const QPoint position = store.value(position_key).toPoint();
        // Only where a screen still shows it: a monitor may have gone since.
        if (QGuiApplication::screenAt(position + QPoint(20, 20)))
            app_.root->move(position);
    }
}

void WindowSettings::watch_changes()
{
    QObject::connect(app_.port_var, &TextValue::changed, this, [this](const QString& port) {
        // Only the operator's and the program's choices: the list's own moves
        // while the board is away leave the kept board as it is.
        const std::optional<BoardRecord>& board = app_.port_choice.board();
        // The choice must be updated before port_var reports the change: if board() still held the
        // previous one, the names would differ and the new port would not be kept.
        if (!board || QString::fromStdString(board->name) != port)
            return;
        store_->setValue(port_name_key, port);
        const UsbIdentity& identity = board->identity;
        // An absent id removes its key; otherwise the previous board's id would stay beside the
        // new name and be restored with it.
        if (identity.vendor_id)
            store_->setValue(port_vendor_key, *identity.vendor_id);
        else
            store_->remove(port_vendor_key);
        if (identity.product_id)
            store_->setValue(port_product_key, *identity.product_id);
        else
            store_->remove(port_product_key);
        store_->setValue(port_serial_key, QString::fromStdString(identity.serial_number));
    });
    QObject::connect(app_.baudrate_var, &TextValue::changed, this,
                     [this](const QString& baud) { store_->setValue(baud_rate_key, baud); });
    QObject::connect(app_.bin_file_var, &TextValue::changed, this,
                     [this](const QString& firmware) { store_->setValue(firmware_key, firmware); });
    QObject::connect(app_.text_area, &LogView::times_shown_changed, this,
                     [this](bool shown) { store_->setValue(times_key, shown); });
    app_.root->installEventFilter(this);
}

bool WindowSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == app_.root && store_) {
        // A maximized or full-screen window keeps the size it had before.
        const bool normal = !(app_.root->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
        // pos() includes the window frame, as move() does, so a restored window does not drift by
        // the height of its title bar.
        if (event->type() == QEvent::Resize && normal)
            store_->setValue(size_key, app_.root->size());
        else if (event->type() == QEvent::Move && normal && !platform_places_windows())
            store_->setValue(position_key, app_.root->pos());
    }
    // The event is only observed: false lets the window handle it as usual.
    return false;
}
