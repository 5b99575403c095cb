// The interface's entry, lv2ui_descriptor: one X11 interface, in a child of the window that
// the host's ui:parent feature names; ui:resize, where offered, learns the editor's size.
#include <lv2/ui/ui.h>

#include <cstring>
#include <new>

#include "lv2/KX_Lv2_Ui.h"

namespace {

struct Host {
  LV2UI_Write_Function write;
  LV2UI_Controller controller;
};

// The list ends with a null entry and may itself be null. A null result means either that the
// feature is absent or that it has no data.
const void* feature(const LV2_Feature* const* features, const char* uri) {
  for (; features && *features; ++features)
    if (std::strcmp((*features)->URI, uri) == 0) return (*features)->data;
  return nullptr;
}

// The float protocol (0): one float per write.
void write_port(void* host, uint32_t port, float value) {
  const Host* h = static_cast<const Host*>(host);
  h->write(h->controller, port, sizeof value, 0, &value);
}

// host comes before ui because members are initialised in that order and ui keeps the address of
// host. For the same reason an Instance must stay where it was created.
struct Instance {
  Host host;
  KX_Lv2_Ui ui{&write_port, &host};
};

Instance* self(LV2UI_Handle h) { return static_cast<Instance*>(h); }

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* plugin, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  // The feature's data is the X window id itself, carried in the pointer's value, not a pointer to
  // it.
  const void* parent = feature(features, LV2_UI__parent);
  if (!write || !widget || !parent || !plugin || std::strcmp(plugin, KX_Lv2_Ports::pluginUri) != 0) return nullptr;
  // No exception may cross into the host through the C interface; a failure is reported as a null
  // handle.
  try {
    auto* instance = new Instance{{write, controller}};
    if (instance->ui.open(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent)))) {
      *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(instance->ui.child()));
      // Resizing is optional, and is asked for only once the editor is open.
      if (const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize)))
        resize->ui_resize(resize->handle, instance->ui.app.editorWidth, instance->ui.app.editorHeight);
      return instance;
    }
    delete instance;
  } catch (...) {
  }
  return nullptr;
}

void cleanup(LV2UI_Handle h) { delete self(h); }

void port_event(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
  // Accepts only what the float protocol sends, one float in a non-null buffer, and ignores other
  // events.
  if (protocol != 0 || size != sizeof(float) || !buffer) return;
  float value;
  std::memcpy(&value, buffer, sizeof value);
  self(h)->ui.portEvent(port, value);
}

int idle(LV2UI_Handle h) { return self(h)->ui.idle(); }

const LV2UI_Idle_Interface kIdle = {idle};

// The host asks by URI. The idle interface is the one extension offered, and the plugin's Turtle
// has to announce it too.
const void* extension_data(const char* uri) {
  return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

const LV2UI_Descriptor kDescriptor = {KX_Lv2_Ports::uiUri, instantiate, cleanup, port_event, extension_data};

}  // namespace

// Hosts count up from 0 until they get null, so index 1 ends the list.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
