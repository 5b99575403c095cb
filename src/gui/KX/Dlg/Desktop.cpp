// The desktop's file chooser: the portal's where a portal runs on the session bus, else a
// chooser program as a child process, whose answer is the path it prints on standard output
// and its exit status 0 (any other status is a cancel). The process gets no input, no
// descriptor of the host's beyond the three standard ones, and a plain signal mask.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KX/Dlg.h"
#include "KX/Dlg/Portal.h"
#include "KX/Win/X11.h"
#include "KX_cfuncs.h"

extern char** environ;

namespace {

using Arguments = std::vector<std::string>;

// The filter's (description, patterns) pairs, patterns separated by semicolons.
std::vector<KX_Dlg_Filter> filters_of(const char* list) {
  std::vector<KX_Dlg_Filter> out;
  for (const char* p = list; p && *p;) {
    KX_Dlg_Filter f{p, {}};
    p += std::strlen(p) + 1;
    if (!*p) break;
    const std::string patterns = p;
    p += std::strlen(p) + 1;
    for (size_t begin = 0; begin <= patterns.size();) {
      const size_t end = std::min(patterns.find(';', begin), patterns.size());
      if (end > begin) f.patterns.push_back(patterns.substr(begin, end - begin));
      begin = end + 1;
    }
    out.push_back(f);
  }
  return out;
}

// Appended piece by piece: GCC 12 at -O3 takes a sum of texts for an overlapping copy.
std::string joined(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  for (const std::string& w : words) out.append(out.empty() ? "" : separator).append(w);
  return out;
}

// zenity is given no parent: its option for one is X11's alone and not in every version,
// and zenity refuses options it does not know.
Arguments zenity(bool save, const std::vector<KX_Dlg_Filter>& filters, const char* start, uint32_t) {
  Arguments a = {"zenity", "--file-selection", std::string("--title=") + KX_Dlg_Desktop::title};
  if (save) a.insert(a.end(), {"--save", "--confirm-overwrite"});
  if (*start) a.push_back(std::string("--filename=") + start);
  for (const KX_Dlg_Filter& f : filters)
    a.push_back(std::string("--file-filter=").append(f.description).append(" | ").append(joined(f.patterns, " ")));
  return a;
}

// kdialog asks before a file is overwritten; its filter lines are "patterns|description".
Arguments kdialog(bool save, const std::vector<KX_Dlg_Filter>& filters, const char* start, uint32_t parent) {
  Arguments a = {"kdialog", "--title", KX_Dlg_Desktop::title};
  if (parent) a.insert(a.end(), {"--attach", std::to_string(parent)});
  std::vector<std::string> lines;
  for (const KX_Dlg_Filter& f : filters) lines.push_back(joined(f.patterns, " ").append("|").append(f.description));
  a.insert(a.end(), {save ? "--getsavefilename" : "--getopenfilename", *start ? start : ".", joined(lines, "\n")});
  return a;
}

struct Program {
  const char* name;
  Arguments (*arguments)(bool save, const std::vector<KX_Dlg_Filter>& filters, const char* start, uint32_t parent);
};
constexpr Program kZenity = {"zenity", &zenity}, kKdialog = {"kdialog", &kdialog};

// The executable file `name` in a folder of PATH, or an empty text.
std::string on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t begin = 0; begin <= folders.size();) {
    const size_t end = std::min(folders.find(':', begin), folders.size());
    std::string file = end > begin ? folders.substr(begin, end - begin) : ".";
    file.append("/").append(name);
    struct stat s;
    if (stat(file.c_str(), &s) == 0 && S_ISREG(s.st_mode) && access(file.c_str(), X_OK) == 0) return file;
    begin = end + 1;
  }
  return {};
}

// What the desktop would offer first, then the other.
bool on_kde() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop && std::strstr(desktop, "KDE");
}

constexpr size_t kMostOutput = 4 * KX_Dlg_File_Base::buffer_size;

struct Child {
  pid_t pid = -1;
  int output = -1;  // its standard output
};

Child spawn(const std::string& file, const Arguments& arguments) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, file.c_str(), &actions, &attributes, argv.data(), environ) != 0) child.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (child.pid < 0) {
    ::close(out[0]);
    return {};
  }
  child.output = out[0];
  return child;
}

// Reads the child's output to its end; the owner window paints meanwhile. False when the
// owner closes (the child is ended then) or the output runs beyond any path.
bool read_output(const Child& child, KX_Win_X11* owner, std::string& text) {
  char buffer[1024];
  for (;;) {
    if (owner && !owner->wait_modal(child.output)) break;
    const ssize_t n = read(child.output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMostOutput) break;
  }
  kill(child.pid, SIGTERM);
  return false;
}

// The child's exit status was 0; a host that reaps every child itself leaves only its output.
bool succeeded(pid_t pid) {
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return errno == ECHILD;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

const char* KX_Dlg_Desktop::choose(bool save, const char* filter, const char* start) {
  thread_local std::string answer;
  KX_Win_X11* owner = KX_Win_X11::of_this_thread();
  const std::vector<KX_Dlg_Filter> filters = filters_of(filter);
  switch (KX_Dlg_Portal::choose(save, filters, start, owner, answer)) {
    case KX_Dlg_Portal::Outcome::chosen: return answer.c_str();
    case KX_Dlg_Portal::Outcome::cancelled: return nullptr;
    case KX_Dlg_Portal::Outcome::unavailable: break;
  }
  const Program* order[2] = {&kZenity, &kKdialog};
  if (on_kde()) std::swap(order[0], order[1]);
  std::string file;
  const Program* program = nullptr;
  for (const Program* p : order)
    if (!program && !(file = on_path(p->name)).empty()) program = p;
  if (!program) {
    KX_error_message(missing);
    return nullptr;
  }
  const Child child = spawn(file, program->arguments(save, filters, start ? start : "", owner ? owner->child() : 0));
  if (child.pid < 0) {
    KX_error_message(failed);
    return nullptr;
  }
  std::string text;
  const bool read = read_output(child, owner, text);
  ::close(child.output);
  const bool chosen = succeeded(child.pid) && read;
  answer = text.substr(0, text.find('\n'));
  return chosen && !answer.empty() ? answer.c_str() : nullptr;
}
