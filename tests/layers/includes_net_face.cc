// Compiled with the listener's or the automation object's include roots,
// this must build: both name net and see its face.
#include "net/server_probe.h"
#include "net/socket_internal.h"
