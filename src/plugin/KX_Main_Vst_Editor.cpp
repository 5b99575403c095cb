#include "plugin/KX_Main_Vst_Editor.h"

#include "plugin/KX_Main_Vst.h"

ERect KX_Main_Vst_Editor::rect = {};

namespace {

void paint_meters(void* app) { static_cast<KX_Application*>(app)->paintMeters(); }

}  // namespace

KX_Main_Vst_Editor::KX_Main_Vst_Editor(KX_Main_Vst* o)
    : AEffEditor(o),
      window(std::make_unique<KX_Win_Win32>(o->application.editorWidth, o->application.editorHeight)),
      owner(o) {}

KX_Main_Vst_Editor::~KX_Main_Vst_Editor() = default;

bool KX_Main_Vst_Editor::getRect(ERect** r) {
  rect = {0, 0, static_cast<int16_t>(owner->application.editorHeight),
          static_cast<int16_t>(owner->application.editorWidth)};
  *r = &rect;
  return true;
}

bool KX_Main_Vst_Editor::open(void* parent) {
  HWND h = static_cast<HWND>(parent);
  KX_Application& app = owner->application;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (h && GetWindowPlacement(h, &placement))
    SetWindowPos(h, HWND_TOP, placement.rcNormalPosition.left, placement.rcNormalPosition.top, app.editorWidth,
                 app.editorHeight, 0);
  window->hwnd(h);
  app.attachEditor(window.get());
  window->redraw({0, 0, window->width, window->height});
  window->every(kMeterPeriodMs, &paint_meters, &app);
  return true;
}

void KX_Main_Vst_Editor::close() {
  owner->application.detachEditor();
  window->hwnd(nullptr);
}

void KX_Main_Vst_Editor::idle() { owner->application.paintMeters(); }
