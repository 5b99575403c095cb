// The desktop portal's file chooser (org.freedesktop.portal.FileChooser) on the session bus,
// over a private connection of its own: no bus connection of the host's is touched, no bus is
// started for it, and a bus that goes away ends nothing but the dialog.
#pragma once

#include <string>
#include <vector>

class KX_Win_X11;

// One entry of a file dialog's filter: its description and its glob patterns.
struct KX_Dlg_Filter {
  std::string description;
  std::vector<std::string> patterns;
};

class KX_Dlg_Portal {
 public:
  enum class Outcome { chosen, cancelled, unavailable };

  // Asks the portal, starting from `start` (a file's path; relative ones are not passed); the
  // chosen file's path goes to `path`. While it waits the owner (if any) goes on painting, and
  // when the owner closes the portal's dialog is closed. Unavailable: no session bus, or no
  // portal on it.
  static Outcome choose(bool save, const std::vector<KX_Dlg_Filter>& filters, const char* start,
                        KX_Win_X11* owner, std::string& path);
};
