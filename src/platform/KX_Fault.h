// Containment of processor faults (integer division fault, invalid memory access,
// floating-point exception) raised by the signal graph while it runs.
#pragma once

// Runs fn(context); returns true when it returned normally, false when a processor fault
// ended it. No allocation, lock or system call happens on the normal path.
//   POSIX: SIGFPE/SIGSEGV/SIGBUS handlers (SA_NODEFER) leave through siglongjmp; faults on
//          threads that are not running a guarded call go to the previous handlers.
//   Windows: a vectored exception handler redirects the faulting thread to a resume point
//          that leaves through __builtin_longjmp (g++ and MinGW-w64 have no __try).
bool KX_run_contained(void (*fn)(void*), void* context);
