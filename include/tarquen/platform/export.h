// TQ_PLATFORM_EXPORT marks what the platform library exports. The library is
// built with hidden visibility, so nothing else is visible to its users.
#ifndef TARQUEN_PLATFORM_EXPORT_H
#define TARQUEN_PLATFORM_EXPORT_H

#define TQ_PLATFORM_EXPORT __attribute__((visibility("default")))

#endif
