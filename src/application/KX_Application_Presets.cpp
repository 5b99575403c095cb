// Presets: the 45 automatable values in one 212-byte form, fifteen of them stored in the
// program and stepped through with "last" and "next", any number in files chosen with the
// file dialog. A file is checked whole before a value of it is applied, and saving replaces
// a file only once the new one is complete.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <string>
#include <thread>

#include "KX_cfuncs.h"
#include "KX/Wid.h"
#include "KX/Wid/Text.h"
#include "application/KX_Application.h"

namespace {

constexpr size_t kHeaderSize = 32;  // the product title and its NUL
constexpr size_t kValuesSize = 4 * KX_Application::kAutomatable;
constexpr size_t kPresetSize = kHeaderSize + kValuesSize;
static_assert(kPresetSize == 212);

constexpr int32_t kLastPreset = KX_Application::kPresets - 1;

int32_t preset_in_table(int32_t i) { return std::clamp(i, int32_t{0}, kLastPreset); }

uint32_t read_le32(const unsigned char* b) {
  return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void write_le32(unsigned char* b, uint32_t w) {
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(w >> (8 * k));
}

// The header of a preset file: the product title, NUL-padded to its field.
void file_header(unsigned char* field) {
  std::memset(field, 0, kHeaderSize);
  std::memcpy(field, KX_Application::productTitle, std::min(std::strlen(KX_Application::productTitle), kHeaderSize - 1));
}

// A new file beside path, under a name that was free: its name, and the open file or null.
std::FILE* create_beside(const std::string& path, std::string& name) {
  for (int n = 0; n < 100; ++n) {
    // Appended piece by piece: GCC 12 at -O3 takes "." + to_string(n) for an overlapping copy.
    name = path;
    if (n) name.append(".").append(std::to_string(n));
    name += ".tmp";
    if (std::FILE* f = KX_file_create_new(name.c_str())) return f;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Reads the whole file into bytes: the message of the first check it fails, or null. Nothing
// is applied from a file before every check has passed.
const char* check_file(std::FILE* f, unsigned char* bytes, KX_Application::Preset_Read read) {
  if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) != static_cast<long>(kPresetSize) ||
      std::fseek(f, 0, SEEK_SET) != 0)
    return "Bad content in preset file.";
  const size_t got = read(bytes, kPresetSize, f);
  if (got < kHeaderSize) return "Cannot read header in preset file.";
  unsigned char header[kHeaderSize];
  file_header(header);
  if (std::memcmp(bytes, header, kHeaderSize) != 0) return "Wrong header in preset file.";
  if (got < kPresetSize) return "Cannot read params from preset file.";
  return nullptr;
}

void show_text(KX_Wid_Text* w, const char* text) {
  if (!w) return;
  KX_command("KX_Wid_Text %o -text %s", w, text);
  w->refresh();
}

void set_button(KX_Wid_Butt* b, int32_t on) {
  if (b) KX_command("KX_Wid_Butt %o -val %i", b, static_cast<int>(on));
}

void enable(KX_Wid* w, bool on) {
  if (w) KX_command("%o -enabled %i", w, static_cast<int>(on));
}

}  // namespace

const char KX_Application::presetFilter[] = "Preset file (*.zorv)\0*.zorv\0";

size_t KX_Application::readFile(void* bytes, size_t count, std::FILE* file) {
  return std::fread(bytes, 1, count, file);
}

size_t KX_Application::writeFile(const void* bytes, size_t count, std::FILE* file) {
  return std::fwrite(bytes, 1, count, file);
}

// --- factory presets ---

void KX_Application::pauseAfterLoad() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

void KX_Application::loadFactoryPreset() {
  loadFactoryPresetAtOnce();
  if (presetWait) presetPause();
}

void KX_Application::loadFactoryPresetAtOnce() {
  const std::scoped_lock one_at_a_time(changes_);
  presetIndex = preset_in_table(presetIndex);
  loadPresetResource(factoryPresets[presetIndex].resource);
}

bool KX_Application::loadPresetResource(const char* name) {
  const std::scoped_lock one_at_a_time(changes_);
  const auto* bytes = static_cast<const unsigned char*>(KX_resource(name));
  if (!bytes) {
    // Nothing is read; a later edit must still mark the preset as changed.
    loading.store(false, std::memory_order_relaxed);
    return false;
  }
  loading.store(true, std::memory_order_relaxed);
  fadeCounter.store(0, std::memory_order_relaxed);
  applyPreset(bytes);
  loading.store(false, std::memory_order_relaxed);
  return true;
}

// Every value of a file is one its parameter can hold, or none is applied: a damaged word
// would otherwise reach the graph (a stereo width of 1e9, a switch of 2, a NaN).
bool KX_Application::presetFits(const unsigned char* bytes) const {
  for (int32_t i = 0; i < kAutomatable; ++i)
    if (!params[i].accepts(read_le32(bytes + kHeaderSize + 4 * i))) return false;
  return true;
}

// The 45 values after the header, each applied as soon as it is stored, in index order.
void KX_Application::applyPreset(const unsigned char* bytes) {
  for (int32_t i = 0; i < kAutomatable; ++i) {
    params[i].store_int(static_cast<int32_t>(read_le32(bytes + kHeaderSize + 4 * i)));
    params[i].apply(this);
  }
  homeControls();
}

void KX_Application::stepPreset(KX_Wid_Butt* button, int32_t step) {
  set_button(button, 1);
  const int32_t from = preset_in_table(presetIndex);
  const int32_t to = from + step;
  if (to >= 0 && to <= kLastPreset) {
    presetIndex = to;
    loadFactoryPreset();
  }
  set_button(button, 0);
}

void KX_Application::lastButtonPressed(Param&) { stepPreset(lastButton, -1); }
void KX_Application::nextButtonPressed(Param&) { stepPreset(nextButton, +1); }

// --- the preset texts ---

// A host may send any index: it is kept inside the table, and the parameter holds it so.
void KX_Application::presetNameChanged(Param& p) {
  const std::scoped_lock one_at_a_time(changes_);
  const int32_t v = preset_in_table(p.load_int());
  p.store_int(v);
  show_text(presetText, factoryPresets[v].display);
  presetIndex = v;
  enable(lastButton, v > 0);
  enable(nextButton, v < kLastPreset);
}

void KX_Application::presetChangedChanged(Param& p) {
  const std::scoped_lock one_at_a_time(changes_);
  show_text(changeText, p.load_int() ? "changed" : "original");
}

void KX_Application::speakerButtonPressed(Param& p) {
  const std::scoped_lock one_at_a_time(changes_);
  params[p_speaker_type].store_int(idOf(p) - p_speaker_1);
  params[p_speaker_type].apply(this);
}

// --- files ---

void KX_Application::loadButtonPressed(Param&) { readPresetFile(); }
void KX_Application::saveButtonPressed(Param&) { writePresetFile(); }

void KX_Application::readPresetFile() { presetFileDialog(loadButton, false); }
void KX_Application::writePresetFile() { presetFileDialog(saveButton, true); }

// The button lit while its dialog is open; a failure's message is shown once the file is closed.
void KX_Application::presetFileDialog(KX_Wid_Butt* button, bool save) {
  set_button(button, 1);
  const char* name = save ? presetDialog.save() : presetDialog.open();
  if (name && *name) {
    if (const char* message = save ? writePresetTo(name) : readPresetFrom(name)) KX_error_message(message);
  }
  set_button(button, 0);
  if (editorWindow) editorWindow->forget_mouse();  // the modal dialog took the mouse
}

const char* KX_Application::readPresetFrom(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return "Cannot open this file.";
  unsigned char bytes[kPresetSize];
  const char* message = check_file(f, bytes, presetRead);
  std::fclose(f);
  if (message) return message;
  if (!presetFits(bytes)) return "Bad content in preset file.";
  const std::scoped_lock one_at_a_time(changes_);
  fadeCounter.store(0, std::memory_order_relaxed);
  applyPreset(bytes);
  return nullptr;
}

// The new file is written beside the old one and renamed over it when complete, so that a
// failure leaves the old file as it was.
const char* KX_Application::writePresetTo(const char* path) {
  unsigned char bytes[kPresetSize];
  file_header(bytes);
  {
    const std::scoped_lock one_at_a_time(changes_);  // one sound, not half of a change
    for (int32_t i = 0; i < kAutomatable; ++i)
      write_le32(bytes + kHeaderSize + 4 * i, static_cast<uint32_t>(params[i].load_int()));
  }
  std::string temporary;
  std::FILE* f = create_beside(path, temporary);
  if (!f) return "Cannot open preset file.";
  const char* message = nullptr;
  if (presetWrite(bytes, kHeaderSize, f) != kHeaderSize)
    message = "Cannot write header to preset file.";
  else if (presetWrite(bytes + kHeaderSize, kValuesSize, f) != kValuesSize)
    message = "Cannot write params to preset file.";
  if (!KX_file_commit(f) && !message) message = "Cannot write params to preset file.";
  // The old file could not be replaced: as if it could not be opened for writing.
  if (!message && !KX_file_replace(temporary.c_str(), path)) message = "Cannot open preset file.";
  if (message) std::remove(temporary.c_str());
  return message;
}
