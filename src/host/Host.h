// The standalone program's portable core: the runtime and mode selection behind the "&Audio"
// and "&Mode" menus, the hosted instances behind "&Channel" and "&Input", the input stages of
// the current runtime's inputs, the block buffers and the audio callback, and the dispatch of
// menu commands under the host lock. The Win32 shell mirrors `bar` into its menus, gives the
// instances their editor window and feeds window messages to `command` and `close`.
//
// The runtimes' callback takes no argument: it serves the host that started last.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "KX/Rts.h"
#include "KX_Asio.h"
#include "KX_Wave.h"
#include "host/Instance.h"
#include "host/Lock.h"
#include "host/Menu.h"
#include "host/Stage.h"

class KX_Host {
 public:
  static constexpr int32_t kMax = 32;  // runtimes, modes, inputs, instances
  static constexpr int32_t kLockWaitMs = 1000;
  // Command groups: the top four bits of a 16-bit command.
  enum Group : int32_t { group_driver = 1, group_mode, group_add, group_delete, group_channel, group_input, group_help };

  // The host lock: recursive and timed, as the Win32 mutex it stands for.
  KX_Host_Lock lock;
  std::array<KX_Rts*, kMax> runtimes{};
  int32_t runtime_count = 0;
  int32_t runtime = -1;
  std::array<KX_Rts::Mode*, kMax> modes{};
  int32_t mode_count = 0;
  int32_t mode_index = -1;
  int32_t input_count = 0;
  std::array<KX_Host_Stage, kMax> stages;
  KX_Win* panel = nullptr;  // the gate panel, once it exists

  Host_Entry entry = nullptr;     // where instances come from
  void* editor_window = nullptr;  // the selected instance's editor opens in it
  std::array<std::unique_ptr<KX_Host_Instance>, kMax> instances;
  int32_t instance_count = 0;
  int32_t selected = -1;

  // Five block buffers (input, instance output left and right, mix left and right) and the
  // float channel pointed at one of them for each conversion.
  std::unique_ptr<float[]> blocks;
  int32_t block_length = 0;
  KX_Rts::Chan float_channel{"", KX_Rts::format_float, 0};
  int32_t meter_countdown = 0;
  std::atomic<KX_Rts*> playing{nullptr};  // the current runtime, for the callback's skipped blocks
  std::atomic<uint32_t> skipped{0};  // blocks the callback found the lock held for
  // Menu actions begun (before they wait for the lock) and ended (after they let it go), and
  // the skipped blocks that met no action: the lock was held by something else. The audio
  // thread reads the ends before its try and the beginnings after it, so a block skipped for
  // an action always sees more begun than ended, however late its count lands.
  std::atomic<uint32_t> actions_begun{0}, actions_ended{0};
  std::atomic<uint32_t> skipped_without_action{0};

  KX_Host_Menu bar;
  KX_Host_Menu* audio;
  KX_Host_Menu* mode_menu;
  KX_Host_Menu* channel;
  KX_Host_Menu* input;

  // A runtime class as a shell registers it: its classInit, given the host's audio callback,
  // and its classExit.
  struct Runtime_Class {
    std::function<KX_error(KX_Rts_Callback)> init;
    std::function<void()> exit;
  };

  KX_Host();

  // Registers the audio callback with the runtime classes in the order given, so that their
  // runtimes are listed (and the first one chosen) in that order; the first failure is
  // returned, the classes before it stay registered.
  static KX_error class_init(std::vector<Runtime_Class> classes);
  // The Windows program's classes: the ASIO drivers (the installed ones, or `drivers`) first
  // and the wave runtime (on `wave`) after them, so that a driver is listed and chosen before
  // "Windows".
  static void class_init(KX_Asio_Host* drivers = nullptr, KX_Wave* wave = nullptr);
  // Tears down the registered classes, the last registered first.
  static void class_exit();

  // Fills "&Audio" from KX_Rts_instances and opens the first runtime; false without any
  // ("No audio drivers found" shown once).
  bool start();
  // A menu command from the GUI thread. Commands arriving while an action runs (an error
  // box's message loop) are dropped; a close arriving then runs when the action ends.
  void command(int32_t command);
  // GUI thread, from a timer of the shell's: the selected instance's stage shows the spectrum
  // meter's last reading (the audio thread only measures it). Nothing while an action runs.
  void paint_meters();
  // The main window's close: stops the runtime, closes the instances and frees the stages and
  // buffers.
  void close();
  bool closed() const { return closed_; }

  KX_error menu_driver(int32_t index);
  KX_error menu_mode(int32_t index);
  void menu_add();
  void menu_delete();
  void menu_channel(int32_t index);
  void menu_input(int32_t index);

  // The first instance's editor rectangle, or the default one after "Cannot get metrics of
  // effect editor"; and its product name for the main window's title.
  ERect editor_rect();
  void product(char (&name)[kx_vst::identity_size]);

  // The runtimes' audio callback.
  static void audio_callback();
  static std::atomic<KX_Host*> active;
  void process_block();

  float* block(int32_t k) { return blocks.get() + static_cast<size_t>(k) * block_length; }
  enum Block : int32_t { block_in, block_out_l, block_out_r, block_mix_l, block_mix_r, kBlocks };

 private:
  void suspend_instances();
  void start_instance(KX_Host_Instance& instance);  // at the open mode's rate
  KX_error close_runtime();
  void fill_inputs();
  void relabel_instances();
  void relabel(int32_t index);
  void release_input(KX_Host_Instance& instance);
  void run_instances();
  void run_locked(int32_t command);
  bool busy_ = false;
  bool close_pending_ = false;
  bool closed_ = false;
};
