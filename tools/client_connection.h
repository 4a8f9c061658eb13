// One client connection to a listener: connect (over TCP, to an IPv4 or IPv6
// address, or to a Unix-domain socket; over TLS when the process asked for
// it) and say hello, then send requests and read what comes back.
#ifndef TARQUEN_TOOLS_CLIENT_CONNECTION_H
#define TARQUEN_TOOLS_CLIENT_CONNECTION_H

#include <string>

#include "tarquen/basic_socket.h"
#include "tarquen/tq_data.h"
#include "tool_arguments.h"

// Owned by one thread, except Abort, which any thread may call.
class CTqClientConnection {
  public:
    // Makes every TCP connection that Open makes afterwards in this process
    // speak TLS as tls says (nothing when tls.enabled is false). Returns ""
    // or what went wrong in one line (a file that is not a PEM of its kind,
    // a key that does not match). REQUIRES: called once, before any Open,
    // on one thread.
    static std::string UseTls(const ClientTlsOptions& tls);

    // Connects to host at service (or port when the services database lacks
    // it), over TLS when UseTls asked for it, and sends the hello
    // [clientNumber, clientName]. Returns 0, or the error of the failed step
    // (see CBasicSocket::ConnectToServer and StartTls; OpenFailure says it
    // in words); the connection is closed then.
    // REQUIRES: IsValidClientNumber(clientNumber); not open yet.
    int Open(const std::string& host, const std::string& service, int port, int clientNumber,
             const std::string& clientName);
    // As Open, to the Unix-domain socket at path (never over TLS).
    int OpenUnix(const std::string& path, int clientNumber, const std::string& clientName);
    // Why the last Open failed: "cannot resolve HOST: ...", "cannot connect
    // to HOST port N: ...", "TLS with HOST port N failed: ...".
    const std::string& OpenFailure() const { return m_failure; }
    // Where the last Open failed, so that a hint can fit.
    enum class Stage { kNone, kResolve, kConnect, kTls };
    Stage FailedAt() const { return m_failedAt; }

    // Sends one message with message code 0. Failures show in the next Receive.
    void Send(CTqData& message);

    // Reads one message into *message (whatever its shape). Returns false when
    // the connection ended, a read failed, or Abort was called.
    bool Receive(CTqData* message);

    // Closes the socket without waiting: a Send or Receive in progress fails.
    // Thread safe.
    void Abort();

  private:
    // Sends the hello once connected (error 0); notes the failure otherwise.
    int Greet(int error, const std::string& where, int clientNumber, const std::string& clientName);

    CBasicSocket m_socket;
    std::string m_failure;
    Stage m_failedAt = Stage::kNone;
};

#endif
