// Public header of the TarquenListener module.
//
// TQ_EXPORT marks the classes and functions that the shared module exports.
// The module is built with hidden visibility: nothing else is visible to its
// users.
#ifndef TARQUEN_EXPORT_H
#define TARQUEN_EXPORT_H

#define TQ_EXPORT __attribute__((visibility("default")))
#define TQ_HIDDEN __attribute__((visibility("hidden")))

#endif
