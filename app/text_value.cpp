#include "app/text_value.h"

#include <QLabel>
#include <QLineEdit>

TextValue::TextValue(const QString& initial, QObject* parent) : QObject(parent), value_(initial) {}

void TextValue::set(const QString& value)
{
    if (value == value_)
        return;
    value_ = value;
    emit changed(value_);
}

void bind_line_edit(QLineEdit* edit, TextValue* value)
{
    edit->setText(value->get());
    // Every change, not only keystrokes: screen readers, voice input and
    // on-screen keyboards set the text through the accessibility interface.
    QObject::connect(edit, &QLineEdit::textChanged, value, &TextValue::set);
    QObject::connect(value, &TextValue::changed, edit, [edit](const QString& text) {
        if (edit->text() != text)
            edit->setText(text);
    });
}

void bind_label(QLabel* label, TextValue* value)
{
    label->setText(value->get());
    QObject::connect(value, &TextValue::changed, label, &QLabel::setText);
}
