#include <windows.h>

#include <float.h>
#include <xmmintrin.h>

#include "KX_Fault.h"

namespace {

// The resume point of the guarded call running on this thread, or null. Win32 TLS rather
// than thread_local: MinGW's emulated TLS allocates on a thread's first access, which the
// handler may make on any thread, in the middle of any fault.
DWORD g_slot = TLS_OUT_OF_INDEXES;

bool is_processor_fault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
      return true;
    default:
      return false;
  }
}

// Runs on the faulting thread after the system has finished dispatching the exception.
[[noreturn]] void resume_after_fault() {
  void** resume = static_cast<void**>(TlsGetValue(g_slot));
  TlsSetValue(g_slot, nullptr);
  _clearfp();
  _mm_setcsr(_mm_getcsr() & ~0x3Fu);  // SSE status flags
  __builtin_longjmp(resume, 1);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* e) {
  if (!is_processor_fault(e->ExceptionRecord->ExceptionCode) || !TlsGetValue(g_slot))
    return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* c = e->ContextRecord;
#ifdef _WIN64
  c->Rsp = ((c->Rsp - 512) & ~DWORD64{15}) - 8;  // as if just called
  c->Rip = reinterpret_cast<DWORD64>(&resume_after_fault);
#else
  c->Esp = ((c->Esp - 512) & ~DWORD{15}) - 4;
  c->Eip = reinterpret_cast<DWORD>(&resume_after_fault);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

void install_once() {
  static const bool installed = [] {
    g_slot = TlsAlloc();
    return AddVectoredExceptionHandler(1, &on_exception) != nullptr;
  }();
  (void)installed;
}

}  // namespace

bool KX_run_contained(void (*fn)(void*), void* context) {
  install_once();
  void* resume[5];
  if (__builtin_setjmp(resume)) return false;
  TlsSetValue(g_slot, resume);
  fn(context);
  TlsSetValue(g_slot, nullptr);
  return true;
}
