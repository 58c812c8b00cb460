#pragma once
// Library, no widget: the body of the reader thread, in standard C++ only, so
// the program and the Windows test of the serial layer run the very same loop.
// It knows nothing of the window: what it reads goes to a sink it is handed
// (the monitoring operation plugs in the message queue).

#include "serial_link/read_chunk.h"
#include "serial_link/serial_connection.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Takes each chunk the reader posts (its text, UTF-8, and the time of the
// read), in order, on the reader's thread. It must stay valid for as long as
// the reader runs.
using ChunkSink = std::function<void(ReadChunk chunk)>;

// Polls `conn` every 10 ms while *monitoring is true; posts decoded UTF-8
// chunks to `post`, each with the time taken just before its read; on a failure posts the decoder's tail then one line
// "[ERREUR] Lecture série : {error}\n" and returns. It reads only through
// `conn`, the connection of the start that made this reader: once a stop has
// closed it, a late pass fails there instead of reading the next session's port.
void run_reader_loop(std::shared_ptr<std::atomic<bool>> monitoring,
                     std::shared_ptr<SerialConnection> conn,
                     ChunkSink post);
