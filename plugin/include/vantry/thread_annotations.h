// Thread-safety annotations: clang's analysis attributes where the compiler
// has them, nothing elsewhere. They document which lock guards a value and
// which operations take it; GCC builds see empty macros.
#pragma once

#if defined(__clang__)
#define VANTRY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTRY_THREAD_ANNOTATION(x)
#endif

// A value read and written only while the named lock is held.
#define VANTRY_GUARDED_BY(lock) VANTRY_THREAD_ANNOTATION(guarded_by(lock))
// A type that acts as a lock.
#define VANTRY_CAPABILITY(name) VANTRY_THREAD_ANNOTATION(capability(name))
// A scope object that holds a lock for its lifetime.
#define VANTRY_SCOPED_CAPABILITY VANTRY_THREAD_ANNOTATION(scoped_lockable)
// A function that takes the named lock and returns holding it.
#define VANTRY_ACQUIRE(...) VANTRY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that gives the lock back.
#define VANTRY_RELEASE(...) VANTRY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that needs the caller to hold the lock.
#define VANTRY_REQUIRES(...) VANTRY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
