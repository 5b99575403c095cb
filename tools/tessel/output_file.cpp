#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "args.h"

namespace {

// The path a signal handler removes: fixed storage, as a handler may not allocate. One
// output is in progress at a time.
char g_temporary[4096];

void remove_temporary_and_die(int signal) {
  if (g_temporary[0]) unlink(g_temporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

Output_File::Output_File(const std::string& path) : path_(path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) throw Failure("cannot write " + path + ": no file name");
  std::vector<char> name;
  for (char c : directory + "." + base + ".XXXXXX") name.push_back(c);
  name.push_back('\0');
  if (name.size() > sizeof g_temporary) throw Failure("cannot write " + path + ": the name is too long");
  fd_ = mkstemp(name.data());
  if (fd_ < 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  temporary_ = name.data();
  std::memcpy(g_temporary, name.data(), name.size());
}

Output_File::~Output_File() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temporary_.c_str());
  g_temporary[0] = '\0';
}

void Output_File::commit() {
  // mkstemp gives 0600; the file gets what a plain create would have given it.
  const mode_t mask = umask(0);
  umask(mask);
  const int fd = std::exchange(fd_, -1);
  const bool moded = fchmod(fd, 0666 & ~mask) == 0;
  const bool closed = close(fd) == 0;  // a late write error (a full disk) shows here
  if (!moded || !closed || rename(temporary_.c_str(), path_.c_str()) != 0)
    throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
  committed_ = true;
  g_temporary[0] = '\0';
}

void Output_File::remove_on_signals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, remove_temporary_and_die);
}
