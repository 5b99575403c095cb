// Installed ASIO drivers: the subkeys of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, each a driver
// name with a CLSID value; a driver is created in process through COM with its CLSID as
// both class and interface id.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "KX_Asio.h"

namespace {

// The name is the subkey's, cut to 31 characters and a terminator. name() hands out this cut form
// and load() compares against it.
struct Installed {
  char name[32];
  CLSID clsid;
};

bool read_clsid(HKEY drivers, const char* name, CLSID* clsid) {
  HKEY key;
  if (RegOpenKeyExA(drivers, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char text[64] = {};
  // One byte is held back so that the zeroed buffer ends the text even if the registry value was
  // stored without a terminator. A longer value makes the query fail, and the driver is left out.
  DWORD type = 0, size = sizeof text - 1;
  const bool read = RegQueryValueExA(key, "CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS && type == REG_SZ;
  RegCloseKey(key);
  if (!read) return false;
  wchar_t wide[64] = {};
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 63)) return false;
  return CLSIDFromString(wide, clsid) == NOERROR;
}

class Registry final : public KX_Asio_Host {
 public:
  // Replaces the previous list, so indexes from an earlier scan no longer hold. A missing ASIO key
  // counts as no drivers.
  int32_t scan() override {
    installed_.clear();
    HKEY drivers;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &drivers) != ERROR_SUCCESS) return 0;
    char key[256];
    for (DWORD index = 0;; ++index) {
      // Set again for each subkey, because RegEnumKeyExA overwrites it with the length of the name
      // it returned.
      DWORD size = sizeof key;
      if (RegEnumKeyExA(drivers, index, key, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      Installed driver{};
      std::snprintf(driver.name, sizeof driver.name, "%s", key);
      // Opens the subkey by its full name, not the cut one. Subkeys without a readable CLSID are
      // dropped, so indexes count only the drivers kept.
      if (read_clsid(drivers, key, &driver.clsid)) installed_.push_back(driver);
    }
    RegCloseKey(drivers);
    return static_cast<int32_t>(installed_.size());
  }

  bool name(int32_t index, char (&name)[32]) override {
    if (index < 0 || index >= static_cast<int32_t>(installed_.size())) return false;
    std::memcpy(name, installed_[index].name, sizeof name);
    return true;
  }

  // Finds names from the last scan() only, and the first match wins. The caller owns the returned
  // reference and gives it back with Release().
  KX_Asio_Driver* load(const char* name) override {
    for (const Installed& driver : installed_) {
      if (std::strcmp(driver.name, name) != 0) continue;
      CoInitialize(nullptr);  // drivers live in the caller's single-threaded apartment
      void* object = nullptr;
      if (CoCreateInstance(driver.clsid, nullptr, CLSCTX_INPROC_SERVER, driver.clsid, &object) != S_OK)
        return nullptr;
      return static_cast<KX_Asio_Driver*>(object);
    }
    return nullptr;
  }

 private:
  std::vector<Installed> installed_;
};

}  // namespace

KX_Asio_Host* KX_Asio_Host::platform() {
  static Registry registry;
  return &registry;
}
