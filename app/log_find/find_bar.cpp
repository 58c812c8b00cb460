/*
 * Turns typing, clicks and keys in a one-row bar into signals, and a search report into a short
 * text. Enter is caught by an event filter before the entry handles it; Escape reaches the bar's
 * own key handler when the focused child leaves it unused. Escape and the close button both end in
 * close_bar(), which hides the bar before it emits closed(), so a receiver already finds it
 * hidden.
 */
#include "app/log_find/find_bar.h"

#include "app/log_search/log_scan.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QString find_result_text(const SearchReport& report)
{
    // Only a finished count may say that nothing matches; a count still at 0 and going on ends in
    // the empty text below.
    if (report.count_complete && report.count == 0)
        return find_none_text;
    // The index counts from 1. A complete count of 12 with index 3 gives "3 sur 12"; with index 0,
    // the place unknown, it falls through to "au moins 12 résultats".
    if (report.count_complete && report.index > 0)
        return QStringLiteral("%1 sur %2").arg(report.index).arg(report.count);
    if (report.count > 0)
        return QStringLiteral("au moins %1 résultats").arg(report.count);
    return QString();
}

FindBar::FindBar(QWidget* parent) : QWidget(parent)
{
    // Unnamed, it would take the title of the frame it is put in.
    setAccessibleName(find_label_text);
    auto* label = new QLabel(find_label_text);
    entry_ = new QLineEdit;
    entry_->setObjectName("find_entry");
    label->setBuddy(entry_);
    previous_btn_ = new QPushButton(find_previous_text);
    next_btn_ = new QPushButton(find_next_text);
    close_btn_ = new QPushButton(find_close_text);
    // Enter on a focused button presses it, as Space does.
    for (QPushButton* button : {previous_btn_, next_btn_, close_btn_})
        button->setAutoDefault(true);
    result_ = new QLabel;
    result_->setObjectName("find_result");
    result_->setTextFormat(Qt::PlainText);
    // Room for counts of up to five digits: the buttons must not move under
    // the operator's pointer as the board's new lines add matches.
    result_->setMinimumWidth(result_->fontMetrics().horizontalAdvance(QStringLiteral("99999 sur 99999")));

    // The layout makes the parentless widgets above children of the bar, which then owns them. It
    // has to come before setTabOrder(), which needs both its widgets in the same window.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(label);
    row->addWidget(entry_, 1);
    row->addWidget(previous_btn_);
    row->addWidget(next_btn_);
    row->addWidget(result_);
    row->addWidget(close_btn_);

    setTabOrder(entry_, previous_btn_);
    setTabOrder(previous_btn_, next_btn_);
    setTabOrder(next_btn_, close_btn_);

    connect(entry_, &QLineEdit::textChanged, this, &FindBar::text_changed);
    connect(previous_btn_, &QPushButton::clicked, this, &FindBar::previous_requested);
    connect(next_btn_, &QPushButton::clicked, this, &FindBar::next_requested);
    connect(close_btn_, &QPushButton::clicked, this, &FindBar::close_bar);
    entry_->installEventFilter(this);
}

QString FindBar::text() const
{
    return entry_->text();
}

QList<QWidget*> FindBar::controls() const
{
    // Keep this order in step with the setTabOrder() calls in the constructor.
    return {entry_, previous_btn_, next_btn_, close_btn_};
}

void FindBar::open()
{
    show();
    entry_->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, the first key typed replaces it.
    entry_->selectAll();
}

void FindBar::close_bar()
{
    hide();
    emit closed();
}

void FindBar::show_report(const SearchReport& report)
{
    set_result_text(find_result_text(report));
}

void FindBar::set_result_text(const QString& text)
{
    // QLabel itself tells assistive technology of a new text, as a change of name.
    result_->setText(text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == entry_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key_Enter is the keypad's key, Key_Return the main one.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                emit previous_requested();
            else
                emit next_requested();
            // Consumed, so neither the entry nor a parent acts on Enter as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close_bar();
        return;
    }
    QWidget::keyPressEvent(event);
}
