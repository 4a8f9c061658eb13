// The closed-loop load of tqbench: N connections, set up all at once or a
// given number at a time, dealt round-robin to a few event loops; each keeps
// up to K requests in flight and sends the next one when an answer comes
// back, for a time or for a number of requests.
#ifndef TARQUEN_TOOLS_LOAD_RUN_H
#define TARQUEN_TOOLS_LOAD_RUN_H

#include <cstdint>
#include <string>

#include "generator_cpu.h"
#include "latency_histogram.h"
#include "progress_line.h"

struct LoadOptions {
    std::string host;
    std::string service;
    int port = 0;
    int connections = 1;
    int loops = 0;           // event loops (threads), at most one per connection; 0: DefaultLoops
    int connectsAtOnce = 0;  // connections being set up at once; 0: all of them
    int inFlight = 1;        // requests outstanding per connection
    bool burst = false;      // send K, then wait for all K, instead of refilling at once
    double seconds = 5.0;    // measured time, after the warm-up; used when requests is 0
    std::int64_t requests = 0;   // > 0: this many requests in all, every one measured
    double warmupSeconds = 1.0;  // answers before the measured time are not counted
    int payloadBytes = 64;       // the command data: a binary of this many bytes
    int commandCode = 1;
    double timeoutSeconds = 10.0;  // no answer at all for this long stops the run
    // The server's frame limit is known and every request fits it, so a
    // closed connection never means a request too large.
    bool requestsFitFrameLimit = false;
};

struct LoadResult {
    std::int64_t requests = 0;         // answers counted
    double seconds = 0.0;              // the time they were counted over
    CLatencyHistogram latency;         // send to answer, per request
    double connectSeconds = 0.0;       // setting every connection up: connect, hello, one answer
    double helloSeconds = 0.0;         // until every connection had connected and sent its hello
    CLatencyHistogram connectLatency;  // per connection: connect and hello sent
    CLatencyHistogram setUpLatency;    // per connection: connect to its first answer
    int errors = 0;                    // connections that ended before the run did
    std::string firstError;            // what the lowest-numbered of them met
    bool stalled = false;              // no answer came for timeoutSeconds; the run stopped
    int loops = 0;                     // event loops that ran
    GeneratorCpu cpu;                  // what tqbench itself spent while it measured
};

// The loops that --loops leaves unsaid: one per connection, at most one per
// CPU that this process may run on. Each loop costs about what a server
// spends per request, so that fewer loops than CPUs would make tqbench the
// first to saturate.
int DefaultLoops(int connections);

// Sets the connections up and runs the load. A connection is set up when it
// has connected, said hello and had one request answered (not counted), which
// shows that the server serves it; connectsAtOnce of them are set up at a
// time, and the times of each step are in *result. Answers may be the
// listener's responses or, from the reference echo server, copies of the
// requests themselves: either carries the reply tag. A connection that fails
// during the run is counted in result->errors, and the others go on. Returns
// false with a one-line reason in *error when the run could not start (a
// connection could not be set up, a loop could not be started, no set-up
// ended within the time-out); otherwise true with *result filled. progress,
// when not null, shows how far the set-up and the run have come; it is left
// shown.
bool RunLoad(const LoadOptions& options, CProgressLine* progress, LoadResult* result,
             std::string* error);

#endif
