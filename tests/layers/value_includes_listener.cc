// Compiled with the value layer's include roots only, this must fail: the
// value layer may not see the listener above it.
#include "listener/listener_core.h"
