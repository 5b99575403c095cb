/*
 * Turns a processor fault inside a guarded call into a false return. KX_run_contained() points the
 * thread's t_jump at a jump buffer on its own stack and runs the function; on_fault(), on the same
 * thread, jumps back there. With t_jump null the fault goes to the handler saved in g_previous.
 */
#include <cfenv>
#include <csetjmp>
#include <csignal>

#include "KX_Fault.h"

namespace {

// g_previous uses the same order, so index i means the same signal in both.
constexpr int kSignals[] = {SIGFPE, SIGSEGV, SIGBUS};
struct sigaction g_previous[3];

thread_local sigjmp_buf* t_jump = nullptr;

void on_fault(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = t_jump) {
    t_jump = nullptr;
    siglongjmp(*jump, 1);
  }
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& previous = g_previous[i];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
      signal(sig, SIG_DFL);  // the faulting instruction runs again and takes the default action
    } else {
      previous.sa_handler(sig);
    }
  }
}

void install_once() {
  // A static's initialiser runs once even when several threads arrive together.
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = &on_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;  // no mask to restore when leaving by longjmp
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
    return true;
  }();
  (void)installed;
}

}  // namespace

bool KX_run_contained(void (*fn)(void*), void* context) {
  install_once();
  sigjmp_buf jump;
  // Gives 0 when set up and 1 after a fault. The jump runs no destructors in fn.
  if (sigsetjmp(jump, 0)) {
    std::feclearexcept(FE_ALL_EXCEPT);
    return false;
  }
  t_jump = &jump;
  fn(context);
  t_jump = nullptr;
  return true;
}
