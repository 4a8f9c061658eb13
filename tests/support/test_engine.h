// The engine a test program's listeners run on, as CTest chose it through
// TQ_TEST_ENGINE: unset or "threads" is the thread engine, "events" the
// event engine with commands on the workers, "events-inline" the event
// engine with commands on its loops. Each suite that serves clients is
// registered once for each, so that every case runs on every engine.
#ifndef TARQUEN_TESTS_SUPPORT_TEST_ENGINE_H
#define TARQUEN_TESTS_SUPPORT_TEST_ENGINE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "tarquen/tq_listener.h"

inline std::string TestEngineName() {
    const char* name = std::getenv("TQ_TEST_ENGINE");
    return name != nullptr && *name != '\0' ? name : "threads";
}

inline bool TestEngineIsEvents() {
    return TestEngineName() != "threads";
}

inline bool TestEngineRunsInline() {
    return TestEngineName() == "events-inline";
}

// Why a case whose command callbacks block is skipped with inline commands.
constexpr char kInlineCommandsNeverBlock[] =
    "its command callbacks block, which inline commands are not for";

// Sets listener up for the chosen engine. REQUIRES: before its Startup.
inline void ApplyTestEngine(CTqListener& listener) {
    if (!TestEngineIsEvents()) return;
    listener.SetEngine(tqEngineEvents);
    listener.SetInlineCommands(TestEngineRunsInline());
}

// tqserve's options for the chosen engine.
inline std::vector<std::string> TestEngineServeOptions() {
    if (!TestEngineIsEvents()) return {};
    if (TestEngineRunsInline()) return {"--engine", "events", "--inline-commands"};
    return {"--engine", "events"};
}

#endif
