#include <windows.h>

#include <float.h>
#include <xmmintrin.h>

#include "platform/KX_Fault.h"

namespace {

thread_local void* t_resume[5];
thread_local bool t_active = false;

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
  _clearfp();
  _mm_setcsr(_mm_getcsr() & ~0x3Fu);  // SSE status flags
  __builtin_longjmp(t_resume, 1);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* e) {
  if (!t_active || !is_processor_fault(e->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  t_active = false;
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
  static const bool installed = AddVectoredExceptionHandler(1, &on_exception) != nullptr;
  (void)installed;
}

}  // namespace

bool KX_run_contained(void (*fn)(void*), void* context) {
  install_once();
  if (__builtin_setjmp(t_resume)) return false;
  t_active = true;
  fn(context);
  t_active = false;
  return true;
}
