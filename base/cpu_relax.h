// A hint to the processor that the thread is spinning on a value that
// another thread will change; it costs a few dozen cycles and no system call.
#ifndef TARQUEN_BASE_CPU_RELAX_H
#define TARQUEN_BASE_CPU_RELAX_H

inline void TqCpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

#endif
