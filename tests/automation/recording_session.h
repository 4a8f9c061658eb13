// A window onto a host's session object: it passes every call that
// RegisterServer makes to the host's objects behind it, records each call as
// a line, and can make one of them fail instead, so that tests see what the
// registration asks of the host, in which order, what it does when the host
// fails, and that it lets every object go.
//
// The lines: "QueryInterface ITqSession", "CurrentUser", "ActivityTableRep",
// "CreateVirtualForm <name>", "SetField <table>.<field>=<value>",
// "SetRequestField <table>.<field>", "Query", "Fields", "Item <index>"
// ("Item vt=<type>" for an index that is not a VT_I4), "Value <index>",
// "NewAndOK", "OK". Values are shown as text, or as "vt=<type>".
#ifndef TARQUEN_TESTS_AUTOMATION_RECORDING_SESSION_H
#define TARQUEN_TESTS_AUTOMATION_RECORDING_SESSION_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation_test_support.h"
#include "tarquen/tq_session.h"

struct HostCalls {
    std::vector<std::string> lines;
    // A call that fails with E_FAIL and does not reach the host; "" fails
    // none. A call is named as its line is, without or with its arguments
    // ("SetField serverregistry.host_port" or "Item 1").
    std::string failing;
    // Runs at the start of every call, with its line.
    std::function<void(const std::string& line)> onCall;
    // Objects of the window alive, besides the session.
    int live = 0;

    // Whether call was made (named as for failing).
    bool Saw(const std::string& call) const;
    // Whether calls were made in this order (others may come between).
    bool SawInOrder(const std::vector<std::string>& calls) const;
};

// A window onto session (which it holds a reference to), recording into calls.
Ref<ITqSession> RecordingSession(ITqSession* session, std::shared_ptr<HostCalls> calls);

#endif
