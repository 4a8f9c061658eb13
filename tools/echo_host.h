// The echo host that tqserve embeds: it answers every command with the array
// [command code, command header as the listener filled it, command data], and
// does nothing when clients come and go. Its callbacks keep no state, so any
// number of them may run at once on any threads.
#ifndef TARQUEN_TOOLS_ECHO_HOST_H
#define TARQUEN_TOOLS_ECHO_HOST_H

#include "tarquen/tq_listener.h"

void EchoAccept(CTqConnection* connection);
void EchoShutdown(CTqConnection* connection);
// Returns a new CTqData (class new) that the listener deletes.
CTqData* EchoCommand(CTqConnection* connection, int commandCode, CTqData* commandData,
                     CTqData* commandHeader, int* outValue);

#endif
