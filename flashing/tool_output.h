#pragma once
// Library, no widget: a tool's output stream, read in pieces, as lines of
// text. Decoded in the system's encoding, as decode_tool_output does, but
// piece by piece: a character split between two reads is kept whole, and
// CR LF, a lone CR and LF each end one line, even when a read ends between
// the CR and the LF (a progress bar redraws itself with CR). A CR with no
// text before it on its line ends none, as a terminal shows nothing there.
// One object per stream; no process, no thread.

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

class ToolOutputLines {
public:
    ToolOutputLines();

    // The lines that `bytes` completes, each ending with "\n"; empty when none.
    QString take(QByteArrayView bytes);
    // The line begun and not yet ended, for a look at what the tool is saying now.
    const QString& pending() const { return pending_; }
    // At the stream's end: what is left of its last line, without a line end added.
    QString finish();
    // Whether some bytes did not decode; a character cut off at the end counts once finish() has run.
    bool failed() const { return failed_; }

private:
    // Reads the protected state of Qt's decoder to see a character still incomplete.
    class Decoder : public QStringDecoder {
    public:
        Decoder();
        bool holds_partial_character() const { return state.remainingChars != 0; }
    };

    Decoder decoder_;
    QString pending_;
    bool after_cr_ = false;
    bool failed_ = false;
};
