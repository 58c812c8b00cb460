#include "serial_link/serial_connection.h"

struct SerialConnection::Impl {};

SerialConnection::SerialConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SerialConnection::~SerialConnection() = default;

std::shared_ptr<SerialConnection> SerialConnection::open(const std::string&, std::int64_t, std::chrono::milliseconds)
{
    throw SerialError("not available yet");
}
std::size_t SerialConnection::in_waiting() { throw SerialError("not available yet"); }
std::string SerialConnection::read(std::size_t) { throw SerialError("not available yet"); }
void SerialConnection::write(std::string_view) { throw SerialError("not available yet"); }
void SerialConnection::flush() { throw SerialError("not available yet"); }
bool SerialConnection::is_open() const { return false; }
void SerialConnection::close() {}
