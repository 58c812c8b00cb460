#include "app/serial_sender_app.h"

void SerialSenderApp::toggle_monitoring() {}

bool SerialSenderApp::check_serial_permissions(const QString&)
{
    return true;
}

void SerialSenderApp::read_serial(std::shared_ptr<std::atomic<bool>>, std::shared_ptr<ConnectionSlot>,
                                  std::shared_ptr<MessageQueue>)
{
}

void SerialSenderApp::quit_app() {}
