// Stand-ins for the desktop's file choosers: shell scripts named zenity and kdialog in a
// folder of their own, which PATH names alone. Each records its arguments and its process id,
// and answers what the test told it (the text it prints and its exit status), at once or when
// the test lets it (as a user who takes a while), unless it is ended before.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

class Fake_dialog {
 public:
  enum class Act { answer, hold };

  std::string folder;

  // The programs given (each "zenity" or "kdialog") and no others are found on PATH.
  explicit Fake_dialog(const std::vector<std::string>& programs, Act act = Act::answer) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessel-dialog-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    folder = pattern;
    for (const std::string& name : programs) write_program(name, act);
    keep("PATH", folder);
    keep("TESSEL_FAKE_DIALOG", folder);
    // No session bus: the user's portal stays out of it.
    keep("DBUS_SESSION_BUS_ADDRESS", "");
    keep("XDG_RUNTIME_DIR", folder);
    answer("", 1);
  }
  ~Fake_dialog() {
    for (const auto& [name, value] : kept_)
      if (value.second)
        setenv(name.c_str(), value.first.c_str(), 1);
      else
        unsetenv(name.c_str());
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  Fake_dialog(const Fake_dialog&) = delete;
  Fake_dialog& operator=(const Fake_dialog&) = delete;

  // What the next run prints and the status it exits with.
  void answer(const std::string& text, int status) {
    std::ofstream(folder + "/answer") << text;
    std::ofstream(folder + "/status") << status;
  }

  // Sets an environment variable for the life of this object.
  void keep(const std::string& name, const std::string& value) {
    if (!kept_.count(name)) {
      const char* old = std::getenv(name.c_str());
      kept_[name] = {old ? old : "", old != nullptr};
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

  // The arguments of the last run of the program (without its name), or none.
  std::vector<std::string> arguments(const std::string& program) const {
    std::ifstream in(folder + "/args." + program, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    for (size_t begin = 0; begin < all.size();) {
      const size_t end = all.find('\0', begin);
      out.push_back(all.substr(begin, end - begin));
      begin = end + 1;
    }
    return out;
  }
  bool ran(const std::string& program) const { return access((folder + "/args." + program).c_str(), F_OK) == 0; }

  // A held program answers from now on; the next run holds again.
  void go() const { std::ofstream(folder + "/go") << 1; }
  // Forgets the last run: its arguments, its process id, its leave to answer.
  void forget() const {
    for (const char* name : {"/args.zenity", "/args.kdialog", "/pid", "/go"}) unlink((folder + name).c_str());
  }

  // The process id of the last run, once it has started; 0 before.
  pid_t started() const {
    std::ifstream in(folder + "/pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

 private:
  void write_program(const std::string& name, Act act) {
    const std::string path = folder + "/" + name;
    std::ofstream script(path);
    // PATH holds this folder alone: other programs by their full names.
    script << "#!/bin/sh\n"
              "printf '%s\\0' \"$@\" > \"$TESSEL_FAKE_DIALOG/args.${0##*/}\"\n";
    script << "echo $$ > \"$TESSEL_FAKE_DIALOG/pid\"\n";
    if (act == Act::hold) script << "while [ ! -e \"$TESSEL_FAKE_DIALOG/go\" ]; do /bin/sleep 0.01; done\n";
    script << "/bin/cat \"$TESSEL_FAKE_DIALOG/answer\"\nexit \"$(/bin/cat \"$TESSEL_FAKE_DIALOG/status\")\"\n";
    script.close();
    chmod(path.c_str(), 0755);
  }

  std::map<std::string, std::pair<std::string, bool>> kept_;  // the variables as they were
};
