// Compiled with the value layer's include roots only, this must build: the
// value layer may use the base layer below it.
#include "base/mutex.h"
#include "value/value.h"
