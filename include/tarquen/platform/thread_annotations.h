// Clang's thread-safety annotations; empty with other compilers. This
// project's build turns -Wthread-safety on under clang. Header-only, shared
// by the platform library and the module (see mutex.h).
#ifndef TARQUEN_PLATFORM_THREAD_ANNOTATIONS_H
#define TARQUEN_PLATFORM_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define TQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TQ_THREAD_ANNOTATION(x)
#endif

#define TQ_CAPABILITY(name) TQ_THREAD_ANNOTATION(capability(name))
#define TQ_SCOPED_CAPABILITY TQ_THREAD_ANNOTATION(scoped_lockable)
#define TQ_GUARDED_BY(m) TQ_THREAD_ANNOTATION(guarded_by(m))
#define TQ_PT_GUARDED_BY(m) TQ_THREAD_ANNOTATION(pt_guarded_by(m))
#define TQ_REQUIRES(...) TQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TQ_EXCLUDES(...) TQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TQ_ACQUIRE(...) TQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TQ_RELEASE(...) TQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TQ_ACQUIRED_BEFORE(...) TQ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TQ_ACQUIRED_AFTER(...) TQ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

#endif
