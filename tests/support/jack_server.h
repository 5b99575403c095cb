// What the JACK tests share: child processes that die with the test's own, and a JACK server of
// the test's own (jackd's dummy driver, no sound card) under a name that no other test
// process uses. Linux only; jackd is the program TESSEL_JACKD names.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Whether the condition holds within about `ms` milliseconds, looking every millisecond.
inline bool eventually(const std::function<bool()>& condition, int ms = 10000) {
  for (int i = 0; i < ms && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

// Starts `argv` as a process of its own that dies with the test's; its standard output and
// error go to the files named (by default nowhere; an empty name keeps the test's own).
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
                   const std::string& err = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const auto& [fd, file] : {std::pair{1, &out}, std::pair{2, &err}}) {
      if (file->empty()) continue;
      const int to = open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(to, fd);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The exit code of `pid` if it ends within `ms`; -1 when a signal ended it, or when it did not
// end in time (it is killed then).
inline int exit_code(pid_t pid, int ms) {
  int status = 0;
  bool reaped = false;
  if (!eventually([&] { return reaped = reaped || waitpid(pid, &status, WNOHANG) == pid; }, ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool ended_well(pid_t pid, int ms) { return exit_code(pid, ms) == 0; }

// `jackd -d dummy` at `rate` and `period`, with `ports` capture and playback ports; it goes
// with the test, and with the test's process should that die. Its clients find it through
// JACK_DEFAULT_SERVER, which it sets.
class Jack_Server {
 public:
  Jack_Server(int32_t rate, int32_t period, int32_t ports = 2) : name_("tessel_test_" + std::to_string(getpid())) {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const std::string p = std::to_string(ports);
    pid_ = spawn({TESSEL_JACKD, "-n", name_, "-d", "dummy", "-r", std::to_string(rate), "-p", std::to_string(period),
                  "-C", p, "-P", p});
  }
  ~Jack_Server() { stop(); }
  Jack_Server(const Jack_Server&) = delete;
  Jack_Server& operator=(const Jack_Server&) = delete;

  // Whether a client can open on it, within 10 s.
  bool ready() const {
    return eventually([] {
      jack_client_t* c = jack_client_open("tessel_ready", JackNoStartServer, nullptr);
      if (c) jack_client_close(c);
      return c != nullptr;
    });
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    ended_well(pid_, 5000);
    pid_ = -1;
    // A server that went away leaves its clients' semaphores behind.
    std::error_code e;
    for (const auto& f : std::filesystem::directory_iterator("/dev/shm", e))
      if (f.path().filename().string().find(name_) != std::string::npos) std::filesystem::remove(f.path(), e);
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};
