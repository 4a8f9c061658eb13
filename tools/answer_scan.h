// What tqbench needs of an answer's payload, read where it lies without
// building a value tree: that it holds one well-formed value, and the
// sequence of its reply tag.
//
// Well-formed is what the decoder accepts (docs/wire-format.md, "Limits a
// reader applies"): every field within the payload, counts and lengths that
// the bytes left can hold, run pairs and packed binaries as the format has
// them, number texts of at most 99 characters, arrays at most 1024 deep. Two
// limits need a tree and are not applied: the decoded-size budget, and the
// value model's caps on one block (beyond 2^31 bytes).
//
// The answer is what CTqData::ReadSomeData would deliver of the message: the
// listener's response arrives whole, [87, [87, reply tag, result], empty];
// the reference echo server's copy of a request arrives as the request,
// [0, reply tag, command]. Either way the reply tag is [0, sequence].
#ifndef TARQUEN_TOOLS_ANSWER_SCAN_H
#define TARQUEN_TOOLS_ANSWER_SCAN_H

#include <cstddef>

enum class AnswerScan {
    kAnswer,     // well-formed, with a reply tag; *sequence is set
    kMalformed,  // not one well-formed value
    kNoReplyTag  // well-formed, but not an answer of the shapes above
};

// Reads the answer in length bytes of payload; only reads them. Thread safe.
AnswerScan ScanAnswer(const char* payload, std::size_t length, int* sequence);

#endif
