#include "app/log_model/log_model.h"

LogModel::LogModel(const LogStore::Setup& setup, QObject* parent) : QObject(parent), store_(setup) {}

LogModel::~LogModel() = default;

void LogModel::append(const QString& text)
{
    if (text.isEmpty())
        return;
    const qint64 old_length = store_.length();
    const qint64 first_block = store_.append(text);
    emit appended(first_block, old_length);
}
