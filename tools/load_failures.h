// The words of why a connection of tqbench's load ended before the run did,
// each one line that says what to check.
#ifndef TARQUEN_TOOLS_LOAD_FAILURES_H
#define TARQUEN_TOOLS_LOAD_FAILURES_H

#include <cstdint>
#include <string>

#include "load_run.h"

// The server closed connection number (or a send or receive on it failed).
// Every request has one size, so a request too large for the server ends a
// connection before its first answer, and only while the server's limit is
// not known to hold it: that is named as the likely cause then.
std::string ClosedReason(const LoadOptions& options, int number, bool answered);

// A frame whose announced length the framing refuses.
std::string RefusedFrameReason(int number, std::uint32_t length);

// A frame that is not one well-formed value.
std::string MalformedAnswerReason(int number);

// An answer without a reply tag, or whose tag matches no request in flight.
std::string StrayAnswerReason(int number);

#endif
