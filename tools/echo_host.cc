/*
 * Builds each answer on the heap, because it must outlive the callback; the accept and shutdown
 * callbacks have empty bodies.
 */
#include "echo_host.h"

void EchoAccept(CTqConnection*) {}

void EchoShutdown(CTqConnection*) {}

CTqData* EchoCommand(CTqConnection*, int commandCode, CTqData* commandData, CTqData* commandHeader,
                     int*) {
    auto* answer = new CTqData();
    answer->MakeArray(3);
    answer->AddDataToArray(0, commandCode);
    answer->AddDataToArray(1, commandHeader);
    answer->AddDataToArray(2, commandData);
    return answer;
}
