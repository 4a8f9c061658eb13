// One connection of a tqbench event loop: its non-blocking socket, the bytes
// queued for it that the socket has not taken yet, the bytes received that do
// not make a whole frame yet, its requests in flight, and what its set-up and
// run came to.
#ifndef TARQUEN_TOOLS_LOAD_CONNECTION_H
#define TARQUEN_TOOLS_LOAD_CONNECTION_H

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outstanding_requests.h"
#include "request_frames.h"

// Owned by one loop's thread; the findings are read by the supervisor once
// the connection has settled (the set-up's) or the thread has been joined.
class CLoadConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // number: the connection's number, 1 and up, which its hello carries.
    CLoadConnection(int number, int inFlight);
    ~CLoadConnection();  // closes the socket
    CLoadConnection(const CLoadConnection&) = delete;
    CLoadConnection& operator=(const CLoadConnection&) = delete;

    int Number() const { return m_number; }
    int Fd() const { return m_fd; }

    // Starts connecting to server. Returns 0, with *connected true when the
    // connect has already succeeded, or the errno value of a connect that
    // failed at once. REQUIRES: not started before.
    int Connect(const sockaddr_in& server, bool* connected);

    // Queues bytes to send; Flush sends them.
    void Queue(const std::string& frame) { m_output += frame; }
    void QueueRequest(const CRequestFrame& request, int sequence) {
        request.AppendTo(sequence, &m_output);
    }
    // Sends what is queued, as far as the socket takes it now. Returns 0, or
    // the errno value of a failed send.
    int Flush();
    // Queued bytes wait for the socket to take them.
    bool Sending() const { return m_outputSent < m_output.size(); }

    // One receive after the bytes already received: the bytes it took, 0
    // when the peer has closed, or -errno (-EAGAIN: none were there).
    ssize_t Receive();

    enum class Frame { kWhole, kPartial, kRefused };
    // Takes the next whole frame received: kWhole with its payload (lent until
    // the next Receive); kPartial when its bytes have not all come; kRefused,
    // with the length in *length, when the framing refuses its length (0, or
    // above the largest payload a client reads, 64 MiB).
    Frame NextFrame(const char** payload, std::size_t* length);

    COutstandingRequests& Outstanding() { return m_outstanding; }

    // What the set-up and the run came to.
    int openError = 0;               // errno value of a failed connect
    bool setUp = false;              // connected, and its first request answered
    bool answered = false;           // a whole frame came from the server
    std::string failure;             // why the connection ended before the run did
    Clock::time_point connectBegin;  // the set-up's steps, once setUp is true
    Clock::time_point helloSent;
    Clock::time_point firstAnswer;

  private:
    void MakeRoom();

    int m_number;
    int m_fd = -1;
    std::string m_output;
    std::size_t m_outputSent = 0;  // bytes of m_output the socket has taken
    // Received bytes; those from m_inputStart to m_inputEnd are not taken yet.
    std::vector<char> m_input;
    std::size_t m_inputStart = 0;
    std::size_t m_inputEnd = 0;
    COutstandingRequests m_outstanding;
};

#endif
