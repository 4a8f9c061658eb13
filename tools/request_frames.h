// The frames that tqbench's event loops send, encoded once: the hello, and a
// request whose reply tag sequence is the only part that changes from one to
// the next. The bytes are the ones CTqData::SendData writes in the compact
// form (docs/wire-format.md; the shapes in client_messages.h), except that
// the sequence always takes tag 1 and four bytes, so that every sequence is
// written into the same place of the same frame.
#ifndef TARQUEN_TOOLS_REQUEST_FRAMES_H
#define TARQUEN_TOOLS_REQUEST_FRAMES_H

#include <cstddef>
#include <string>

// The frame of the hello [clientNumber, clientName], sent with the client
// number as its code. REQUIRES: IsValidClientNumber(clientNumber).
std::string HelloFrame(int clientNumber, const std::string& clientName);

// The request [0, [0, sequence], [commandCode, empty, data]], sent with code
// 0, whose data is a binary of payloadBytes bytes that vary from one to the
// next, so that the compact form cannot shorten them. Immutable once made:
// any number of threads may append it at once.
class CRequestFrame {
  public:
    CRequestFrame(int commandCode, int payloadBytes);

    // Appends the frame of the request with this sequence to *out.
    // REQUIRES: sequence in -536870912..536870911 (an integer of the value
    // model).
    void AppendTo(int sequence, std::string* out) const;

    std::size_t Size() const { return m_bytes.size(); }

  private:
    std::string m_bytes;  // the frame, with sequence 0
    std::size_t m_sequenceAt = 0;
};

#endif
