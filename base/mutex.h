// The annotated mutexes and their scoped guard, for the module's layers. They
// are the platform's (tarquen/platform/mutex.h), so that the module and the
// platform library share one definition.
#ifndef TARQUEN_BASE_MUTEX_H
#define TARQUEN_BASE_MUTEX_H

#include "tarquen/platform/mutex.h"

#endif
