#include "client_connection.h"

#include <netdb.h>

#include <cstring>
#include <memory>

#include "tarquen/tls_context.h"

namespace {

// The process's TLS settings; null for plain TCP. Made once by UseTls.
std::unique_ptr<CTqTlsContext> g_tls;

}  // namespace

std::string CTqClientConnection::UseTls(const ClientTlsOptions& tls) {
    if (!tls.enabled) return "";
    g_tls = std::make_unique<CTqTlsContext>();
    if (g_tls->LoadClient(tls.caFile.c_str(), tls.certFile.c_str(), tls.keyFile.c_str()) != 0) {
        g_tls.reset();
        return CTqTlsContext::LastError();
    }
    return "";
}

int CTqClientConnection::Open(const std::string& host, const std::string& service, int port,
                              int clientNumber, const std::string& clientName) {
    int error = m_socket.ConnectToServer(host.c_str(), service.c_str(), port);
    std::string where = host + " port " + std::to_string(port);
    if (error < 0) {
        m_failedAt = Stage::kResolve;
        m_failure = "cannot resolve " + host + ": " + gai_strerror(error);
        return error;
    }
    if (error == 0 && g_tls != nullptr) {
        error = m_socket.StartTls(g_tls.get(), host.c_str());
        if (error != 0) {
            m_failedAt = Stage::kTls;
            m_failure = "TLS with " + where + " failed: " + CTqTlsContext::LastError();
            return error;
        }
    }
    return Greet(error, where, clientNumber, clientName);
}

int CTqClientConnection::OpenUnix(const std::string& path, int clientNumber,
                                  const std::string& clientName) {
    return Greet(m_socket.ConnectToUnixSocket(path.c_str()), path, clientNumber, clientName);
}

int CTqClientConnection::Greet(int error, const std::string& where, int clientNumber,
                               const std::string& clientName) {
    if (error != 0) {
        m_failedAt = Stage::kConnect;
        m_failure = "cannot connect to " + where + ": " + std::strerror(error);
        return error;
    }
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
