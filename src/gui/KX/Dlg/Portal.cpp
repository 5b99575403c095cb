// A request to the portal: the method call (OpenFile or SaveFile) returns the request's object
// path at once, and the choice comes later in that object's Response signal, (response,
// results) with the chosen files as "uris". The signal is matched before the call is sent, at
// the path the portal derives from this connection's name and the request's token.
#include "KX/Dlg/Portal.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KX/Dlg.h"
#include "KX/Win/X11.h"

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr uint32_t kGlob = 0;  // a filter pattern's kind: a glob, not a MIME type

// The session bus named by the environment, else the user's bus socket; empty when neither
// exists (libdbus would otherwise start a bus of its own).
std::string bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat s;
  return stat(socket.c_str(), &s) == 0 && S_ISSOCK(s.st_mode) ? "unix:path=" + socket : std::string();
}

// A private connection, registered on the bus; a bus that closes does not end the process.
class Bus {
 public:
  DBusConnection* c = nullptr;

  explicit Bus(const std::string& address) {
    DBusError e;
    dbus_error_init(&e);
    c = dbus_connection_open_private(address.c_str(), &e);
    if (c) {
      dbus_connection_set_exit_on_disconnect(c, FALSE);
      if (!dbus_bus_register(c, &e)) close();
    }
    dbus_error_free(&e);
  }
  ~Bus() { close(); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

 private:
  void close() {
    if (!c) return;
    dbus_connection_close(c);
    dbus_connection_unref(c);
    c = nullptr;
  }
};

// --- the call's arguments ---

void put_string(DBusMessageIter* to, const std::string& text) {
  const char* s = text.c_str();
  dbus_message_iter_append_basic(to, DBUS_TYPE_STRING, &s);
}

// One entry of the options (a{sv}): the key, and a value of `signature` that fill appends.
template <class F>
void put_option(DBusMessageIter* options, const char* key, const char* signature, F fill) {
  DBusMessageIter entry, value;
  dbus_message_iter_open_container(options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  put_string(&entry, key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &value);
  fill(&value);
  dbus_message_iter_close_container(&entry, &value);
  dbus_message_iter_close_container(options, &entry);
}

// A path as the portal takes it: bytes ending with a NUL.
void put_path(DBusMessageIter* to, const std::string& path) {
  DBusMessageIter bytes;
  dbus_message_iter_open_container(to, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &bytes);
  const char* p = path.c_str();
  dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &p, static_cast<int>(path.size() + 1));
  dbus_message_iter_close_container(to, &bytes);
}

// Filters as a(sa(us)): each its description and its (kind, pattern) pairs.
void put_filters(DBusMessageIter* to, const std::vector<KX_Dlg_Filter>& filters) {
  DBusMessageIter list;
  dbus_message_iter_open_container(to, DBUS_TYPE_ARRAY, "(sa(us))", &list);
  for (const KX_Dlg_Filter& f : filters) {
    DBusMessageIter filter, patterns;
    dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &filter);
    put_string(&filter, f.description);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
    for (const std::string& p : f.patterns) {
      DBusMessageIter pattern;
      dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
      dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kGlob);
      put_string(&pattern, p);
      dbus_message_iter_close_container(&patterns, &pattern);
    }
    dbus_message_iter_close_container(&filter, &patterns);
    dbus_message_iter_close_container(&list, &filter);
  }
  dbus_message_iter_close_container(to, &list);
}

DBusMessage* chooser_call(bool save, const std::vector<KX_Dlg_Filter>& filters, const std::string& start,
                          uint32_t parent, const std::string& token) {
  DBusMessage* m = dbus_message_new_method_call(kService, kObject, kChooser, save ? "SaveFile" : "OpenFile");
  if (!m) return nullptr;
  DBusMessageIter args, options;
  dbus_message_iter_init_append(m, &args);
  char window[32] = "";
  if (parent) std::snprintf(window, sizeof window, "x11:%x", parent);
  put_string(&args, window);
  put_string(&args, KX_Dlg_Desktop::title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  put_option(&options, "handle_token", "s", [&](DBusMessageIter* v) { put_string(v, token); });
  put_option(&options, "modal", "b", [](DBusMessageIter* v) {
    const dbus_bool_t yes = TRUE;
    dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &yes);
  });
  put_option(&options, "filters", "a(sa(us))", [&](DBusMessageIter* v) { put_filters(v, filters); });
  // The folder and name of an absolute start: the portal's dialog runs in another process.
  const size_t slash = start.rfind('/');
  if (!start.empty() && start[0] == '/') {
    put_option(&options, "current_folder", "ay",
               [&](DBusMessageIter* v) { put_path(v, start.substr(0, slash ? slash : 1)); });
    if (save) put_option(&options, "current_name", "s", [&](DBusMessageIter* v) { put_string(v, start.substr(slash + 1)); });
  }
  dbus_message_iter_close_container(&args, &options);
  return m;
}

// The object path the portal gives a request: /org/freedesktop/portal/desktop/request/SENDER/
// TOKEN, SENDER the connection's unique name without its colon and with underscores for dots.
std::string request_path(DBusConnection* c, const std::string& token) {
  std::string sender = dbus_bus_get_unique_name(c);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& ch : sender)
    if (ch == '.') ch = '_';
  return std::string(kObject) + "/request/" + sender + "/" + token;
}

// --- the answer ---

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file URI (file:///path or file://localhost/path), escapes decoded; empty for
// any other URI.
std::string path_of(const std::string& uri) {
  static const std::string scheme = "file://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return {};
  const size_t begin = uri.find('/', scheme.size());
  if (begin == std::string::npos) return {};
  const std::string host = uri.substr(scheme.size(), begin - scheme.size());
  if (!host.empty() && host != "localhost") return {};
  std::string path;
  for (size_t i = begin; i < uri.size(); ++i) {
    const int high = uri[i] == '%' && i + 2 < uri.size() ? hex(uri[i + 1]) : -1, low = high >= 0 ? hex(uri[i + 2]) : -1;
    if (low < 0) {
      path += uri[i];
      continue;
    }
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

// The first of the "uris" in the Response's results (a{sv}); empty when there is none.
std::string first_uri(DBusMessageIter* results) {
  DBusMessageIter entry;
  for (dbus_message_iter_recurse(results, &entry); dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter field, value, uris;
    dbus_message_iter_recurse(&entry, &field);
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_STRING) continue;
    dbus_message_iter_get_basic(&field, &key);
    if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&field)) continue;
    dbus_message_iter_recurse(&field, &value);
    if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_ARRAY) return {};
    dbus_message_iter_recurse(&value, &uris);
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return {};
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&uris, &uri);
    return uri;
  }
  return {};
}

// The Response's outcome: chosen (with the path) only for response 0 and a file URI.
KX_Dlg_Portal::Outcome read_response(DBusMessage* m, std::string& path) {
  DBusMessageIter args;
  uint32_t response = 2;
  if (!dbus_message_iter_init(m, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32)
    return KX_Dlg_Portal::Outcome::cancelled;
  dbus_message_iter_get_basic(&args, &response);
  if (response != 0 || !dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
    return KX_Dlg_Portal::Outcome::cancelled;
  path = path_of(first_uri(&args));
  return path.empty() ? KX_Dlg_Portal::Outcome::cancelled : KX_Dlg_Portal::Outcome::chosen;
}

// Waits for the next message (the owner painting meanwhile); false when the owner closes or
// the bus goes away.
bool wait(DBusConnection* c, KX_Win_X11* owner) {
  dbus_connection_flush(c);
  int fd = -1;
  if (!dbus_connection_get_unix_fd(c, &fd)) return false;
  if (owner) {
    if (!owner->wait_modal(fd)) return false;
  } else {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return true;
  }
  return dbus_connection_read_write(c, 0);
}

// Ends the portal's dialog of a request that is no longer waited for.
void close_request(DBusConnection* c, const std::string& handle) {
  DBusMessage* m = dbus_message_new_method_call(kService, handle.c_str(), kRequest, "Close");
  if (!m) return;
  dbus_message_set_no_reply(m, TRUE);
  dbus_connection_send(c, m, nullptr);
  dbus_connection_flush(c);
  dbus_message_unref(m);
}

std::atomic<uint32_t> g_requests{0};

}  // namespace

KX_Dlg_Portal::Outcome KX_Dlg_Portal::choose(bool save, const std::vector<KX_Dlg_Filter>& filters, const char* start,
                                             KX_Win_X11* owner, std::string& path) {
  const std::string address = bus_address();
  if (address.empty()) return Outcome::unavailable;
  Bus bus(address);
  if (!bus.c) return Outcome::unavailable;
  const std::string token = "tessel" + std::to_string(g_requests.fetch_add(1, std::memory_order_relaxed));
  std::string handle = request_path(bus.c, token);
  const std::string rule = "type='signal',interface='" + std::string(kRequest) + "',member='Response'";
  dbus_bus_add_match(bus.c, rule.c_str(), nullptr);
  DBusMessage* call = chooser_call(save, filters, start ? start : "", owner ? owner->child() : 0, token);
  dbus_uint32_t serial = 0;
  if (!call || !dbus_connection_send(bus.c, call, &serial)) {
    if (call) dbus_message_unref(call);
    return Outcome::unavailable;
  }
  dbus_message_unref(call);
  bool answered = false;  // the call returned (a portal is there)
  for (;;) {
    while (DBusMessage* m = dbus_connection_pop_message(bus.c)) {
      const bool ours = dbus_message_get_reply_serial(m) == serial;
      Outcome outcome = Outcome::unavailable;
      bool done = false;
      if (ours && dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_ERROR) {
        done = true;  // no portal, or no file chooser in it
      } else if (ours && dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        const char* returned = nullptr;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_OBJECT_PATH, &returned, DBUS_TYPE_INVALID)) handle = returned;
        answered = true;
      } else if (const char* at = dbus_message_get_path(m);
                 at && handle == at && dbus_message_is_signal(m, kRequest, "Response")) {
        outcome = read_response(m, path);
        done = true;
      }
      dbus_message_unref(m);
      if (done) return outcome;
    }
    if (!wait(bus.c, owner)) {
      // The owner closes: the dialog with it. The bus went away: a portal that never answered
      // was none.
      if (!dbus_connection_get_is_connected(bus.c)) return answered ? Outcome::cancelled : Outcome::unavailable;
      if (answered) close_request(bus.c, handle);
      return Outcome::cancelled;
    }
  }
}
