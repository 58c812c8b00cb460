#pragma once
// The body of the reader thread, in standard C++ only, so the program and the
// Windows test of the serial layer run the very same loop.

#include "app/message_queue.h"
#include "serial_link/serial_connection.h"

#include <atomic>
#include <memory>

// Polls `conn` every 10 ms while *monitoring is true; posts decoded UTF-8
// chunks to `queue`; on a failure posts the decoder's tail then one line
// "[ERREUR] Lecture série : {error}\n" and returns. It reads only through
// `conn`, the connection of the start that made this reader: once a stop has
// closed it, a late pass fails there instead of reading the next session's port.
void run_reader_loop(std::shared_ptr<std::atomic<bool>> monitoring,
                     std::shared_ptr<SerialConnection> conn,
                     std::shared_ptr<MessageQueue> queue);
