// A stand-in for the desktop portal's file chooser on a session bus of the test's own: a bus
// daemon started for it, and a thread that owns the portal's name there (unless told not to),
// records every OpenFile and SaveFile call and answers as the test said, or holds the request
// until the caller closes it.
#pragma once

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Plays the portal's side of a file dialog over real D-Bus, so that a caller's messages can be
// checked without a desktop. Construction starts a private daemon, points DBUS_SESSION_BUS_ADDRESS
// at it and starts a thread. That thread takes messages off the connection, turns a chooser call
// into a Call record, replies with a request path and, unless told to hold, sends the Response
// signal on that path. The test thread sets the outcome and reads the records under the same
// mutex. Set the outcome before the call it is meant for, and check ready() first.
extern char** environ;

class Fake_portal {
 public:
  struct Call {
    std::string method, parent, title, token, current_name, current_folder;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // description, globs
    bool modal = false;
  };

  // Any step that fails returns early and leaves ready_ false with no thread running. The variable
  // is set before the thread starts, and code under test must connect after this point to reach
  // the private bus.
  explicit Fake_portal(bool portal_on_bus = true) {
    if (!start_bus()) return;
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    kept_ = {old ? old : "", old != nullptr};
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    c_ = dbus_connection_open_private(address_.c_str(), nullptr);
    if (!c_) return;
    // With this flag on, libdbus would call _exit() when the connection drops and take the test
    // process with it.
    dbus_connection_set_exit_on_disconnect(c_, FALSE);
    if (!dbus_bus_register(c_, nullptr)) return;
    // DO_NOT_QUEUE makes the request succeed at once or fail, rather than wait behind another
    // owner. Without portal_on_bus the name is not requested, yet the object still becomes ready.
    if (portal_on_bus &&
        dbus_bus_request_name(c_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
      return;
    ready_ = true;
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the thread uses c_ until it is joined, so the connection is closed only
  // after that, and the daemon is ended last. A private connection must be closed before its last
  // reference is dropped.
  ~Fake_portal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) {
      dbus_connection_close(c_);
      dbus_connection_unref(c_);
    }
    if (kept_.second)
      setenv("DBUS_SESSION_BUS_ADDRESS", kept_.first.c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      // Reaps the daemon so that no zombie is left behind.
      waitpid(daemon_, nullptr, 0);
    }
  }
  Fake_portal(const Fake_portal&) = delete;
  Fake_portal& operator=(const Fake_portal&) = delete;

  bool ready() const { return ready_; }

  // The next calls get this response (0 chosen, 1 cancelled, 2 ended otherwise) with the URI
  // as their one "uris" (none when empty); or no response until they are closed.
  void answer(uint32_t response, const std::string& uri) {
    std::lock_guard<std::mutex> hold(lock_);
    // Affects later calls only. A request already held stays without a response, because respond()
    // runs only while handle() is taking in the call.
    holding_ = false;
    response_ = response;
    uri_ = uri;
  }
  void hold() {
    std::lock_guard<std::mutex> hold(lock_);
    holding_ = true;
  }

  // Returns a copy, since the thread may append to calls_ as soon as the lock is released.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // Stays true once a Close has arrived; neither answer() nor hold() resets it.
  bool closed() const { return closed_.load(); }

 private:
  // Learns the address from the daemon itself, which prints it on descriptor 1, here the write end
  // of the pipe.
  bool start_bus() {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its notes as root
    // --nofork keeps the spawned process as the daemon, so daemon_ is the right id to signal and
    // wait for.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    // By its full name: the stand-in choosers' PATH names only their own folder.
    const bool spawned = posix_spawn(&daemon_, "/usr/bin/dbus-daemon", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: otherwise a daemon that died without
    // printing a line would leave read() waiting forever instead of reporting end of file.
    close(out[1]);
    char c;
    while (spawned && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
    // The id is unspecified after a failed spawn, and the destructor signals any positive one.
    if (!spawned) daemon_ = -1;
    return spawned && !address_.empty();
  }

  // The 20 ms timeout bounds how long an idle thread takes to notice stop_. One read can bring in
  // several messages, so the inner loop empties the queue before waiting again.
  void run() {
    while (!stop_) {
      dbus_connection_read_write(c_, 20);
      while (DBusMessage* m = dbus_connection_pop_message(c_)) {
        handle(m);
        dbus_message_unref(m);
      }
    }
  }

  static std::string string_of(DBusMessageIter* i) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(i, &s);
    return s ? s : "";
  }

  // An entry is a string key and a variant; the variant is entered once here, so that value stands
  // on the content itself. Keys not named below are ignored.
  static void read_option(DBusMessageIter* entry, Call& call) {
    DBusMessageIter field, value;
    dbus_message_iter_recurse(entry, &field);
    const std::string key = string_of(&field);
    dbus_message_iter_next(&field);
    dbus_message_iter_recurse(&field, &value);
    if (key == "handle_token") call.token = string_of(&value);
    if (key == "current_name") call.current_name = string_of(&value);
    if (key == "modal") {
      dbus_bool_t b = FALSE;
      dbus_message_iter_get_basic(&value, &b);
      call.modal = b;
    }
    if (key == "current_folder") {
      DBusMessageIter bytes;
      dbus_message_iter_recurse(&value, &bytes);
      const char* p = nullptr;
      int n = 0;
      dbus_message_iter_get_fixed_array(&bytes, &p, &n);
      // The folder comes as bytes, with a closing NUL that is dropped: "/tmp" plus NUL has n = 5
      // and keeps 4.
      call.current_folder.assign(p, n > 0 && p[n - 1] == '\0' ? n - 1 : n);
    }
    if (key == "filters") {
      DBusMessageIter list, filter, patterns, pattern;
      for (dbus_message_iter_recurse(&value, &list); dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT;
           dbus_message_iter_next(&list)) {
        dbus_message_iter_recurse(&list, &filter);
        auto& f = call.filters.emplace_back(string_of(&filter), std::vector<std::string>{});
        dbus_message_iter_next(&filter);
        for (dbus_message_iter_recurse(&filter, &patterns);
             dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&patterns)) {
          dbus_message_iter_recurse(&patterns, &pattern);
          uint32_t kind = 1;
          dbus_message_iter_get_basic(&pattern, &kind);
          dbus_message_iter_next(&pattern);
          // Kind 0 is a glob and is kept as it is; another kind is marked, so (0, "*.zorv") gives
          // "*.zorv" and (1, "image/png") gives "mime:image/png".
          f.second.push_back((kind == 0 ? "" : "mime:") + string_of(&pattern));
        }
      }
    }
  }

  void handle(DBusMessage* m) {
    if (dbus_message_is_method_call(m, "org.freedesktop.portal.Request", "Close")) {
      closed_ = true;
      return;
    }
    const bool open = dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile");
    if (!open && !dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "SaveFile")) return;
    Call call;
    call.method = open ? "OpenFile" : "SaveFile";
    DBusMessageIter args, options;
    dbus_message_iter_init(m, &args);
    call.parent = string_of(&args);
    dbus_message_iter_next(&args);
    call.title = string_of(&args);
    dbus_message_iter_next(&args);
    for (dbus_message_iter_recurse(&args, &options); dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&options))
      read_option(&options, call);
    std::string sender = dbus_message_get_sender(m) + 1;  // without the colon
    // The path follows the portal's convention, which lets a caller subscribe before it calls:
    // sender ":1.42" with token "t7" ends in "1_42/t7".
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + call.token;
    DBusMessage* reply = dbus_message_new_method_return(m);
    const char* p = path.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
    dbus_connection_send(c_, reply, nullptr);
    dbus_message_unref(reply);
    // Held until the flush, so a test that has seen the Response finds its call in calls(), and
    // the answer cannot change halfway. The method reply was queued earlier, so it reaches the
    // caller before the signal.
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
    if (!holding_) respond(path);
    dbus_connection_flush(c_);
  }

  // Expects lock_ to be held, as it reads response_ and uri_. It only queues the signal; handle()
  // flushes it.
  void respond(const std::string& path) {
    DBusMessage* signal = dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter args, results, entry, value, uris;
    dbus_message_iter_init_append(signal, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response_);
    // The dictionary is written even when there is no URI, because the signal's signature is
    // "ua{sv}" either way. Containers are closed in the reverse order of opening.
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (!uri_.empty()) {
      dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      const char* key = "uris";
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &value);
      dbus_message_iter_open_container(&value, DBUS_TYPE_ARRAY, "s", &uris);
      const char* u = uri_.c_str();
      dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &u);
      dbus_message_iter_close_container(&value, &uris);
      dbus_message_iter_close_container(&entry, &value);
      dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&args, &results);
    dbus_connection_send(c_, signal, nullptr);
    dbus_message_unref(signal);
  }

  pid_t daemon_ = -1;
  std::string address_;
  std::pair<std::string, bool> kept_;
  DBusConnection* c_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false}, closed_{false};
  std::thread thread_;
  // Guards calls_, holding_, response_ and uri_, which both threads use; stop_ and closed_ are
  // atomic instead.
  mutable std::mutex lock_;
  std::vector<Call> calls_;
  bool holding_ = false;
  // Until answer() is called, a request is reported as cancelled.
  uint32_t response_ = 1;
  std::string uri_;
};
