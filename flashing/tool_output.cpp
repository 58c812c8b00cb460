// Library, no widget: a tool's output, read in pieces, as lines of text.

#include "flashing/tool_output.h"

// An initial byte-order mark is kept as the tool wrote it, as decode_tool_output keeps it.
ToolOutputLines::Decoder::Decoder() : QStringDecoder(QStringDecoder::System, QStringDecoder::Flag::ConvertInitialBom) {}

ToolOutputLines::ToolOutputLines() = default;

QString ToolOutputLines::take(QByteArrayView bytes)
{
    const QString text = decoder_.decode(bytes);
    if (decoder_.hasError())
        failed_ = true;
    QString lines;
    for (const QChar c : text) {
        const bool lf_after_cr = after_cr_ && c == u'\n';
        after_cr_ = c == u'\r';
        if (lf_after_cr)
            continue;
        if (c == u'\r' || c == u'\n') {
            lines += pending_;
            lines += u'\n';
            pending_.clear();
        } else {
            pending_ += c;
        }
    }
    return lines;
}

QString ToolOutputLines::finish()
{
    if (decoder_.holds_partial_character())
        failed_ = true;
    QString rest;
    rest.swap(pending_);
    return rest;
}
