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
        if (c == u'\r') {
            // A CR with nothing pending redraws nothing: bossac -d starts each
            // progress report with one right after a debug line's LF.
            if (pending_.isEmpty())
                continue;
            lines += pending_;
            lines += u'\n';
            pending_.clear();
            after_cr_ = true;
        } else if (c == u'\n') {
            // The LF of a CR LF pair ends nothing more.
            if (!after_cr_)
                lines += pending_ + u'\n';
            pending_.clear();
            after_cr_ = false;
        } else {
            pending_ += c;
            after_cr_ = false;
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
