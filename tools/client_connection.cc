/*
 * Wraps one socket: Open must succeed first, then Send and Receive pass whole CTqData messages
 * over it.
 */
#include "client_connection.h"

int CTqClientConnection::Open(const std::string& host, const std::string& service, int port,
                              int clientNumber, const std::string& clientName) {
    int error = m_socket.ConnectToServer(host.c_str(), service.c_str(), port);
    if (error != 0) return error;
    CTqData hello(clientName.c_str());
    hello.SendData(&m_socket, clientNumber);
    return 0;
}

void CTqClientConnection::Send(CTqData& message) {
    message.SendData(&m_socket, 0);
}

bool CTqClientConnection::Receive(CTqData* message) {
    message->ReadSomeData(&m_socket);
    // An object that is still empty after the read counts as the end of the connection.
    return !message->IsEmpty();
}

void CTqClientConnection::Abort() {
    m_socket.ForceCloseDownSocket();
}
