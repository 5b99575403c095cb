// The amplifier as a VST 2.x effect: owns the application, maps the host's normalised
// parameter values to the parameters and back, formats the texts the host shows, reports
// the plugin's identity and hands every audio block to the application.
#pragma once

#include <cstdint>
#include <mutex>

#include "application/KX_Application.h"
#include "plugin/AudioEffectX.h"

class KX_Main_Vst : public AudioEffectX {
 public:
  static constexpr int32_t kPrograms = 1;
  static constexpr int32_t kParams = KX_Application::kAutomatable;
  static constexpr int32_t kInputs = 1;
  static constexpr int32_t kOutputs = 2;
  static constexpr int32_t kUniqueID = 0x4E6F4566;  // 'NoEf'
  static constexpr int32_t kVendorVersion = 1000;
  static constexpr int32_t kPlugCategory = 1;  // effect
  static constexpr char kProgramName[] = "Default program";
  static const char* const vendor;  // a build setting

  // Builds the application (serialised with every other instance's build and destroy).
  explicit KX_Main_Vst(KX_Vst_Host host);
  ~KX_Main_Vst() override;

  // False when the application could not be built: the entry then gives the host nothing.
  bool built() const { return built_ == KX_OK; }

  // Host thread: every buffer cleared, every block reset, whatever the graph held (also
  // while the audio thread runs: that call plays silence).
  void open() override;
  void resume() override;
  // Host thread: the new rate, from silence (see open).
  void setSampleRate(float rate) override;
  // Audio thread.
  void processReplacing(float** inputs, float** outputs, int32_t frames) override;
  // Any host thread (the application applies changes one at a time); indexes outside 0 to 44
  // change nothing and read as 0 or empty texts.
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;
  int32_t getProgram() override { return 0; }
  void setProgram(int32_t) override {}
  void setProgramName(char*) override {}
  void getProgramName(char* name) override;
  void getParameterLabel(int32_t index, char* text) override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;
  bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;
  bool getEffectName(char* text) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  int32_t getVendorVersion() override { return kVendorVersion; }
  int32_t getPlugCategory() override { return kPlugCategory; }
  // The full name, the name a host shows in 7 characters (unique among the 45), and the
  // range of a switch or an integer.
  bool getParameterProperties(int32_t index, VstParameterProperties* properties) override;

  KX_Application application;

 private:
  KX_Application::Param* automatable(int32_t index);

  KX_error built_ = KX_ERROR_UNKNOWN;
};
