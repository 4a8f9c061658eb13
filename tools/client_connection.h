// One client connection to a listener: connect and say hello, then send
// requests and read what comes back.
#ifndef TARQUEN_TOOLS_CLIENT_CONNECTION_H
#define TARQUEN_TOOLS_CLIENT_CONNECTION_H

#include <string>

#include "tarquen/basic_socket.h"
#include "tarquen/tq_data.h"

// Owned by one thread, except Abort, which any thread may call.
class CTqClientConnection {
  public:
    // Connects to host at service (or port when the services database lacks
    // it) and sends the hello [clientNumber, clientName]. Returns 0, or the
    // errno value of the failed connect; the connection is closed then.
    // REQUIRES: IsValidClientNumber(clientNumber); not open yet.
    int Open(const std::string& host, const std::string& service, int port, int clientNumber,
             const std::string& clientName);

    // Sends one message with message code 0. Failures show in the next Receive.
    void Send(CTqData& message);

    // Reads one message into *message (whatever its shape). Returns false when
    // the connection ended, a read failed, or Abort was called.
    bool Receive(CTqData* message);

    // Closes the socket without waiting: a Send or Receive in progress fails.
    // Thread safe.
    void Abort();

  private:
    CBasicSocket m_socket;
};

#endif
