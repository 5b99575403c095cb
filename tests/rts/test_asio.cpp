// The ASIO runtime on the simulated driver: channels and sample types, modes, both buffer
// switch forms, the message answers, and failures at every driver call.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "KX/Rts/Asio.h"
#include "asio_samples.h"
#include "report_capture.h"
#include "sim/KX_Asio_Sim.h"

namespace {

using Channels = std::vector<KX_Asio_Sim::Channel>;

using asio_samples::decoded;
using asio_samples::encoded;
using asio_samples::every_type;
// Both codes lie outside every_type. The tests mix them in with the other channels to check that a
// channel of such a type is passed over without disturbing its neighbours.
constexpr int32_t big_endian_int32 = 2, unknown_type = 99;

// Names are numbered from 1, because the size is read before the new entry goes in: "In " with {0,
// 1, 2} gives "In 1", "In 2" and "In 3".
Channels channels(const char* prefix, std::initializer_list<int32_t> types) {
  Channels list;
  for (int32_t t : types) list.push_back({prefix + std::to_string(list.size() + 1), t});
  return list;
}

// Entry k has the type every_type[k]. The format table and the streaming test rely on this order
// when they match channels to types by position.
Channels all_types(const char* prefix) {
  Channels list;
  for (int32_t t : every_type) list.push_back({prefix + std::to_string(list.size() + 1), t});
  return list;
}

// install() gives the simulated driver this same number as its preferred size, so one block fills
// exactly one row of the arrays below.
constexpr int32_t frames = 64;
// Filled in SetUp before a driver exists; from then on the callback only reads it.
int32_t g_pattern[frames];                     // what every output is given
// A row is a position in runtime->inputs, not a driver channel number; the two differ as soon as a
// channel is skipped.
int32_t g_heard[KX_Rts_Asio::max_channels][frames];  // the inputs of the last block, as int32
// Keeping the address lets the streaming test decode the raw input bytes itself and compare the
// result with g_heard.
const void* g_seen[KX_Rts_Asio::max_channels];        // and where they were

// Converts every input to int32 and the pattern into every output.
void audio_callback() {
  // The callback gets no arguments, so it finds its runtime through the class-wide pointer. There
  // is no null check: it must run only while a mode is open.
  KX_Rts_Asio* runtime = KX_Rts_Asio::current_runtime.load();
  // Describes plain int32 memory. One descriptor serves every copy, with its samples pointer moved
  // to the row or pattern in use.
  KX_Rts::Chan host("host", KX_Rts::format_int32, frames);
  int32_t k = 0;
  for (KX_Chain_Item* c = runtime->inputs.first(); !runtime->inputs.is_end(c); c = c->next, ++k) {
    host.samples = g_heard[k];
    g_seen[k] = static_cast<KX_Rts::Chan*>(c->data)->samples;
    // The destination comes first: here the driver's input is converted into g_heard, and in the
    // output loop the pattern is converted into the driver's buffer.
    KX_Rts::copyBuffer(&host, static_cast<KX_Rts::Chan*>(c->data));
  }
  host.samples = g_pattern;
  for (KX_Chain_Item* c = runtime->outputs.first(); !runtime->outputs.is_end(c); c = c->next)
    KX_Rts::copyBuffer(static_cast<KX_Rts::Chan*>(c->data), &host);
}

// Polls about once a millisecond, up to 4000 times, then evaluates the condition once more for the
// result. The condition is therefore called again after it first holds, so it should be one that
// stays true, such as a counter having reached a value.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 4000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

// The slot of a virtual member function in its class's table, read from the member
// pointer: the slot's byte offset, plus 1 in the Itanium ABI (x86), as it is in ARM's (which
// marks a virtual member in the adjustment word instead).
template <class Member>
size_t slot_of(Member m) {
  // Both ABIs handled here store a pointer to member function as two words. On one that does not,
  // this stops the build instead of yielding meaningless slots.
  static_assert(sizeof m == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  // The language has no cast from a member pointer to an integer, so the bytes are copied out.
  std::memcpy(words, &m, sizeof m);
#if defined(__aarch64__) || defined(__arm__)
  // The first word is the plain byte offset: with 8-byte pointers, slot 3 is stored as 24, and 24
  // / 8 = 3.
  return words[0] / sizeof(void*);
#else
  // The first word is the offset plus 1: with 8-byte pointers, slot 3 is stored as 25, and (25 -
  // 1) / 8 = 3.
  return (words[0] - 1) / sizeof(void*);
#endif
}

// The C++ interface calls a driver's table of calls by the slots every driver uses.
TEST(AsioInterface, VirtualTableMatchesTheDriversSlots) {
  using D = KX_Asio_Driver;
  // Each entry carries its own expected slot, so the order of the rows does not matter. Reordering
  // the virtual functions in KX_Asio_Driver is what breaks the match.
  const std::pair<size_t, int> slots[] = {
      {slot_of(&D::QueryInterface), KX_Asio::slot_query_interface},
      {slot_of(&D::AddRef), KX_Asio::slot_add_ref},
      {slot_of(&D::Release), KX_Asio::slot_release},
      {slot_of(&D::init), KX_Asio::slot_init},
      {slot_of(&D::getDriverName), KX_Asio::slot_get_driver_name},
      {slot_of(&D::getDriverVersion), KX_Asio::slot_get_driver_version},
      {slot_of(&D::getErrorMessage), KX_Asio::slot_get_error_message},
      {slot_of(&D::start), KX_Asio::slot_start},
      {slot_of(&D::stop), KX_Asio::slot_stop},
      {slot_of(&D::getChannels), KX_Asio::slot_get_channels},
      {slot_of(&D::getLatencies), KX_Asio::slot_get_latencies},
      {slot_of(&D::getBufferSize), KX_Asio::slot_get_buffer_size},
      {slot_of(&D::canSampleRate), KX_Asio::slot_can_sample_rate},
      {slot_of(&D::getSampleRate), KX_Asio::slot_get_sample_rate},
      {slot_of(&D::setSampleRate), KX_Asio::slot_set_sample_rate},
      {slot_of(&D::getClockSources), KX_Asio::slot_get_clock_sources},
      {slot_of(&D::setClockSource), KX_Asio::slot_set_clock_source},
      {slot_of(&D::getSamplePosition), KX_Asio::slot_get_sample_position},
      {slot_of(&D::getChannelInfo), KX_Asio::slot_get_channel_info},
      {slot_of(&D::createBuffers), KX_Asio::slot_create_buffers},
      {slot_of(&D::disposeBuffers), KX_Asio::slot_dispose_buffers},
      {slot_of(&D::controlPanel), KX_Asio::slot_control_panel},
      {slot_of(&D::future), KX_Asio::slot_future},
      {slot_of(&D::outputReady), KX_Asio::slot_output_ready},
  };
  for (const auto& [slot, expected] : slots) EXPECT_EQ(slot, static_cast<size_t>(expected));
}

// Holds one simulated driver and the runtime that classInit lists for it. A test calls install(),
// then takes the runtime through init, mode, free and exit; TearDown repeats exit and classExit
// and then checks that the driver has no references left and saw no violations.
class Asio : public testing::Test {
 protected:
  KX_Asio_Sim_Host host;
  // Owned here, while the host is given only the raw pointer. Tests that replace the driver first
  // exit the runtime and clear the host, so that nothing still points to the old one.
  std::unique_ptr<KX_Asio_Sim> driver;
  // Borrowed from KX_Rts_Asio::runtimes. A test that has already called classExit itself must set
  // this to null or to a new runtime, or TearDown would call exit through a stale pointer.
  KX_Rts_Asio* runtime = nullptr;
  Report_capture boxes;

  void SetUp() override {
    // The sum is done in unsigned arithmetic, where passing the int32 range is well defined.
    // Sample 0 is 0x89ABCDEF and sample 1 is 0x8ACF1356, so neighbours differ in every byte and a
    // shifted or swapped sample shows up. All 64 values are negative as int32.
    for (int32_t i = 0; i < frames; ++i) g_pattern[i] = static_cast<int32_t>(0x89ABCDEFu + 0x01234567u * i);
  }

  void TearDown() override {
    // The runtime goes before the class, and both before the reference count is read, since a
    // reference still held at that point counts as a leak.
    if (runtime) runtime->exit();
    KX_Rts_Asio::classExit();
    if (driver) {
      EXPECT_EQ(driver->references(), 0);
      EXPECT_EQ(driver->violations(), 0) << testing::PrintToString(driver->violation_log());
    }
  }

  // The config is taken by value, so the size set here does not reach the caller's copy.
  void install(KX_Asio_Sim::Config config) {
    config.preferred = frames;
    driver = std::make_unique<KX_Asio_Sim>(std::move(config));
    driver->speed = 20.0;
    // The driver has to be in the host before classInit, which builds the list of runtimes from
    // it.
    host.add("Sim ASIO", driver.get());
    ASSERT_EQ(KX_Rts_Asio::classInit(audio_callback, &host), KX_OK);
    ASSERT_EQ(KX_Rts_Asio::runtimes.count, 1);
    runtime = static_cast<KX_Rts_Asio*>(KX_Rts_Asio::runtimes.first()->data);
    EXPECT_STREQ(runtime->name, "Sim ASIO");
  }

  std::vector<std::string> mode_names() const {
    std::vector<std::string> names;
    for (KX_Chain_Item* m = runtime->modes.first(); !runtime->modes.is_end(m); m = m->next)
      names.push_back(static_cast<KX_Rts::Mode*>(m->data)->name);
    return names;
  }

  // Needs an init that listed at least one mode. In these tests the first is the 48 kHz one
  // wherever channels can be opened.
  KX_Rts::Mode* first_mode() const { return static_cast<KX_Rts::Mode*>(runtime->modes.first()->data); }

  // The state after free, and equally after a mode that failed. Inputs are not checked, because
  // they belong to init and stay listed until the runtime exits; outputs are listed anew by each
  // mode.
  void expect_closed() {
    EXPECT_EQ(runtime->current.load(), nullptr);
    EXPECT_EQ(runtime->outputs.count, 0);
    EXPECT_FALSE(driver->has_buffers());
    EXPECT_FALSE(driver->running());
  }
};

TEST_F(Asio, ListsChannelsOfKnownTypesWithTheirFormats) {
  Channels in = all_types("In ");
  // Becomes driver channel 2, in the middle of the list, so every later input has a driver number
  // one above its list position.
  in.insert(in.begin() + 2, {"Big", big_endian_int32});
  in.push_back({"Odd", unknown_type});
  // The driver offers its rates as 96, 44.1 and 48 kHz, yet the modes are expected as 48, 96 and
  // 44.1: the order is the runtime's own. The "11 ch" counts all inputs the driver reports,
  // including the two that are not listed.
  install({in, all_types("Out "), 64, 4096, 0, -1, {96000, 44100, 48000}});
  ASSERT_EQ(runtime->init(), KX_OK);
  EXPECT_EQ(mode_names(), (std::vector<std::string>{" 48.0 kHz, 32 bit, 11 ch", " 96.0 kHz, 32 bit, 11 ch",
                                                     " 44.1 kHz, 32 bit, 11 ch"}));
  EXPECT_EQ(first_mode()->length, frames);
  // One format for each entry of every_type, in the same order.
  const uint32_t formats[] = {0x1002, 0x1803, 0x2004, 0x01002004, 0x01004008, 0x00101004, 0x000E1204, 0x000C1404, 0x00081804};
  ASSERT_EQ(runtime->inputs.count, 9);
  EXPECT_EQ(runtime->input_count, 9);
  int32_t k = 0;
  for (KX_Chain_Item* c = runtime->inputs.first(); !runtime->inputs.is_end(c); c = c->next, ++k) {
    const auto* chan = static_cast<KX_Rts_Asio::Chan*>(c->data);
    EXPECT_EQ(chan->format, formats[k]);
    EXPECT_EQ(chan->count, frames);
    EXPECT_EQ(chan->number, k < 2 ? k : k + 1);  // the big-endian channel 2 is not listed
    // The channel's number indexes the driver's own list, so the name must be found there even
    // after the skipped channel.
    EXPECT_EQ(std::string(chan->name), in[chan->number].name);
  }
  EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(Asio, SixteenChannelsEachWayAtMost) {
  // Both counts exceed the limit and differ from each other, so each direction has to be cut to 16
  // separately.
  install({Channels(24, {"In", KX_Asio::int32_lsb}), Channels(20, {"Out", KX_Asio::int32_lsb})});
  ASSERT_EQ(runtime->init(), KX_OK);
  EXPECT_EQ(runtime->inputs.count, 16);
  EXPECT_EQ(mode_names(), (std::vector<std::string>{" 48.0 kHz, 32 bit, 16 ch", " 44.1 kHz, 32 bit, 16 ch"}));
  ASSERT_EQ(runtime->mode(first_mode()), KX_OK);
  EXPECT_EQ(runtime->outputs.count, 16);
  EXPECT_EQ(runtime->output_count, 16);
  ASSERT_TRUE(eventually([&] { return driver->switches() >= 3; }));
  EXPECT_EQ(runtime->free(), KX_OK);
  expect_closed();
}

TEST_F(Asio, BigEndianDriverListsModesButNoChannels) {
  // All three types are passed over, but the mode name comes from the channel count alone, which
  // is why three channels still read "trio".
  install({channels("In ", {0, 1, 2}), channels("Out ", {0, 1, 2})});
  ASSERT_EQ(runtime->init(), KX_OK);
  EXPECT_EQ(runtime->inputs.count, 0);
  EXPECT_EQ(mode_names(), (std::vector<std::string>{" 48.0 kHz, 32 bit, trio", " 44.1 kHz, 32 bit, trio"}));
}

TEST_F(Asio, SkippedOutputLeavesNoGapInTheDescriptions) {
  install({channels("In ", {KX_Asio::int32_lsb}), channels("Out ", {big_endian_int32, KX_Asio::int16_lsb})});
  ASSERT_EQ(runtime->init(), KX_OK);
  ASSERT_EQ(runtime->mode(first_mode()), KX_OK);
  ASSERT_EQ(runtime->outputs.count, 1);
  EXPECT_EQ(static_cast<KX_Rts_Asio::Chan*>(runtime->outputs.first()->data)->number, 1);
  // buffers[0] describes the single input, so the first listed output must come right after it, at
  // index 1, and carry driver channel 1. Advancing the index for the skipped channel 0 would leave
  // a gap here.
  EXPECT_EQ(runtime->buffers[1].is_input, 0);
  EXPECT_EQ(runtime->buffers[1].channel, 1);
  EXPECT_EQ(runtime->free(), KX_OK);
  // The next mode lists the same output again, once.
  ASSERT_EQ(runtime->mode(first_mode()), KX_OK);
  EXPECT_EQ(runtime->outputs.count, 1);
  EXPECT_EQ(runtime->free(), KX_OK);
}

// Every sample type both ways, through either buffer switch, with indices the driver hands
// over unmasked.
TEST_F(Asio, StreamsEverySampleTypeThroughBothSwitchForms) {
  struct Form {
    bool time_info;
    int32_t index_offset;
  };
  // Both offsets are even, so the low bit still tells the two buffers apart. With -2, index 1
  // arrives as -1: its low bit is 1, whereas -1 % 2 is -1 and would index before the array.
  const Form forms[] = {{false, 0}, {true, 0}, {false, 2}, {true, -2}};
  for (const Form& form : forms) {
    SCOPED_TRACE(testing::Message() << "time info " << form.time_info << ", index offset " << form.index_offset);
    KX_Asio_Sim::Config config{all_types("In "), all_types("Out ")};
    config.time_info = form.time_info;
    config.index_offset = form.index_offset;
    install(config);
    ASSERT_EQ(runtime->init(), KX_OK);
    ASSERT_EQ(runtime->mode(first_mode()), KX_OK);
    ASSERT_TRUE(eventually([&] { return driver->switches() >= 6; }));
    // The comparison waits until the mode is closed, so the callback no longer changes g_heard and
    // g_seen while they are read.
    EXPECT_EQ(runtime->free(), KX_OK);
    expect_closed();
    // The driver numbers its buffers with the inputs first, so output k is buffer 9 + k here.
    const int32_t inputs = runtime->input_count;
    for (int32_t k = 0; k < 9; ++k) {
      const int32_t type = every_type[k];
      const unsigned char* out = driver->last_buffer(inputs + k);
      const auto* in = static_cast<const unsigned char*>(g_seen[k]);
      ASSERT_TRUE(out && in);
      const int32_t bytes = asio_samples::bytes(type);
      for (int32_t i = 0; i < frames; ++i) {
        // Outputs are compared as stored bytes, which also checks byte order and padding; inputs
        // are compared the other way, as the int32 values decoded from what the callback saw.
        ASSERT_EQ(std::vector<unsigned char>(out + i * bytes, out + (i + 1) * bytes), encoded(type, g_pattern[i]))
            << "output type " << type << ", sample " << i;
        ASSERT_EQ(g_heard[k][i], decoded(type, in + i * bytes)) << "input type " << type << ", sample " << i;
      }
    }
    // Each round is closed by hand, because TearDown checks only the last driver and the next
    // install destroys this one.
    runtime->exit();
    KX_Rts_Asio::classExit();
    EXPECT_EQ(driver->references(), 0);
    EXPECT_EQ(driver->violations(), 0);
    host.clear();
  }
  // The last round has already exited this runtime; null keeps TearDown from doing so again.
  runtime = nullptr;
}

TEST_F(Asio, ModeCyclesCreateAndDisposeBuffers) {
  install({all_types("In "), all_types("Out ")});
  ASSERT_EQ(runtime->init(), KX_OK);
  for (int cycle = 0; cycle < 5; ++cycle) {
    // The driver's switch count runs on across cycles, so progress is measured from here.
    // Otherwise the wait would pass at once from the second cycle on.
    const int32_t before = driver->switches();
    ASSERT_EQ(runtime->mode(first_mode()), KX_OK) << "cycle " << cycle;
    EXPECT_EQ(runtime->outputs.count, 9);
    ASSERT_TRUE(eventually([&] { return driver->switches() >= before + 3; }));
    ASSERT_EQ(runtime->free(), KX_OK) << "cycle " << cycle;
    expect_closed();
  }
  EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(Asio, MessageAnswers) {
  install({all_types("In "), all_types("Out ")});
  ASSERT_EQ(runtime->init(), KX_OK);
  ASSERT_EQ(runtime->mode(first_mode()), KX_OK);
  auto message = runtime->callbacks.message;
  ASSERT_NE(message, nullptr);
  struct Case {
    int32_t selector, value, answer;
  };
  // Selector 1 asks whether the selector given in value is supported, and selector 2 asks for the
  // host's ASIO version, answered with 2. Being supported does not imply a nonzero answer: {1, 8,
  // 1} goes with {8, 0, 0}.
  const Case cases[] = {{1, 2, 1}, {1, 3, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}, {1, 8, 1}, {1, 10, 1}, {1, 1, 0},
                        {1, 4, 0}, {1, 9, 0}, {1, 11, 0}, {2, 0, 2}, {3, 0, 1}, {5, 0, 1}, {6, 0, 1}, {7, 0, 1},
                        {4, 0, 0}, {8, 0, 0}, {0, 0, 0}, {99, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(message(c.selector, c.value, nullptr, nullptr), c.answer) << c.selector << "/" << c.value;
  EXPECT_EQ(runtime->free(), KX_OK);
  // No mode is open any more, so a switch arriving now must return null; audio_callback would
  // dereference a null current runtime.
  EXPECT_EQ(runtime->callbacks.buffer_switch_time_info(nullptr, 0, 0), nullptr);
}

TEST_F(Asio, UntrustedDriverValuesStayInBounds) {
  const std::string long_name(40, 'x');
  KX_Asio_Sim::Config config{{{long_name, KX_Asio::int32_lsb}}, channels("Out ", {KX_Asio::int32_lsb})};
  install(config);
  ASSERT_EQ(runtime->init(), KX_OK);
  ASSERT_EQ(runtime->inputs.count, 1);
  // Only the first 32 of the 40 characters are kept.
  EXPECT_EQ(std::string(static_cast<KX_Rts::Chan*>(runtime->inputs.first()->data)->name), std::string(32, 'x'));
  runtime->exit();
  KX_Rts_Asio::classExit();
  host.clear();
  // Channel counts beyond 0 to 16: a negative count lists nothing, a count above the
  // channels the driver has lists those it can describe.
  struct Claim {
    int32_t inputs, outputs;
    const char* first_mode;
    int32_t listed_inputs, listed_outputs;
  };
  // The negative counts leave the channel part out of the mode name. The large ones are cut to "16
  // ch", but the driver has one channel each way, so only one is listed.
  const Claim claims[] = {{-5, -1, " 48.0 kHz, 32 bit", 0, 0}, {40, 1000, " 48.0 kHz, 32 bit, 16 ch", 1, 1}};
  for (const Claim& claim : claims) {
    KX_Asio_Sim::Config claimed = config;
    claimed.claimed_inputs = claim.inputs;
    claimed.claimed_outputs = claim.outputs;
    driver = std::make_unique<KX_Asio_Sim>(claimed);
    host.add("Sim ASIO", driver.get());
    ASSERT_EQ(KX_Rts_Asio::classInit(audio_callback, &host), KX_OK);
    runtime = static_cast<KX_Rts_Asio*>(KX_Rts_Asio::runtimes.first()->data);
    ASSERT_EQ(runtime->init(), KX_OK);
    EXPECT_EQ(mode_names().at(0), claim.first_mode);
    EXPECT_EQ(runtime->inputs.count, claim.listed_inputs);
    // The negative claim ends at init; a mode is opened only where there is a channel to stream.
    if (claim.listed_inputs) {
      ASSERT_EQ(runtime->mode(first_mode()), KX_OK);
      EXPECT_EQ(runtime->outputs.count, claim.listed_outputs);
      EXPECT_EQ(runtime->free(), KX_OK);
    }
    runtime->exit();
    KX_Rts_Asio::classExit();
    host.clear();
  }
  // A preferred buffer size of 0 cannot be streamed.
  config.preferred = 0;
  // Built directly, since install() would replace the 0 with 64.
  driver = std::make_unique<KX_Asio_Sim>(config);
  host.add("Sim ASIO", driver.get());
  ASSERT_EQ(KX_Rts_Asio::classInit(audio_callback, &host), KX_OK);
  runtime = static_cast<KX_Rts_Asio*>(KX_Rts_Asio::runtimes.first()->data);
  EXPECT_EQ(runtime->init(), KX_ERROR_AUDIO);
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_NE(boxes.texts()[0].find("Error: ASIOGetBufferSize\nFile: KX/Rts/Asio\n"), std::string::npos)
      << boxes.texts()[0];
  EXPECT_NE(boxes.texts()[0].find("Proc: KX_Rts_Asio::init\n"), std::string::npos);
}

TEST_F(Asio, MissingDriverFailsInit) {
  install({all_types("In "), all_types("Out ")});
  // Clearing the host after classInit leaves a runtime whose driver can no longer be found, so the
  // failure appears in init.
  host.clear();
  EXPECT_EQ(runtime->init(), KX_ERROR_AUDIO);
  ASSERT_EQ(boxes.texts().size(), 1u);
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this line.
  EXPECT_EQ(boxes.texts()[0].rfind("Error: ASIOInit\n", 0), 0u) << boxes.texts()[0];
  EXPECT_EQ(runtime->exit(), KX_OK);
}

// Numbers the driver calls of init, mode and free, then fails each in turn. A failing call
// shows one box naming it and the operation reports "Audio operating error"; a channel or
// rate query that fails only leaves its channel or mode out. Either way the runtime can be
// opened again and the driver is released at the end.
TEST_F(Asio, FailureAtEveryDriverCall) {
  install({all_types("In "), all_types("Out ")});
  auto counted = [&](auto operation) {
    // The call count is cumulative, so an operation's share is the difference.
    const int32_t start = driver->calls();
    EXPECT_EQ(operation(), KX_OK);
    return driver->calls() - start;
  };
  // The three are measured in this order because each needs the state left by the one before.
  const int32_t init_calls = counted([&] { return runtime->init(); });
  const int32_t mode_calls = counted([&] { return runtime->mode(first_mode()); });
  const int32_t free_calls = counted([&] { return runtime->free(); });
  runtime->exit();
  EXPECT_EQ(init_calls, 1 + 1 + 1 + 4 + 9);  // init, channels, sizes, four rates, nine inputs
  EXPECT_EQ(mode_calls, 1 + 9 + 1 + 1);      // rate, nine outputs, buffers, start
  EXPECT_EQ(free_calls, 2);                  // stop, dispose
  const char* init_boxes[] = {"ASIOInit", "ASIOGetChannels", "ASIOGetBufferSize"};
  for (int32_t n = 1; n <= init_calls; ++n) {
    boxes.clear();
    // Counts from the next driver call, so n is the position within this init: 1 to 3 are the
    // calls with boxes, 4 to 7 the rates and 8 to 16 the inputs.
    driver->fail_call(n);
    const KX_error e = runtime->init();
    if (n <= 3) {
      EXPECT_EQ(e, KX_ERROR_AUDIO) << n;
      ASSERT_EQ(boxes.texts().size(), 1u) << n;
      EXPECT_EQ(boxes.texts()[0].rfind(std::string("Error: ") + init_boxes[n - 1] + "\n", 0), 0u) << boxes.texts()[0];
      if (n == 1) {
        EXPECT_EQ(driver->references(), 0);  // a driver that does not start is let go at once
      }
    } else {
      // Two modes and nine inputs make 11. Failing call 4 or 7 loses a mode and failing 8 to 16
      // loses an input, giving 10 in each case.
      EXPECT_EQ(e, KX_OK) << n;
      EXPECT_TRUE(boxes.texts().empty()) << n;
      // Rates 96 and 192 kHz (calls 5 and 6) are refused by the driver anyway.
      EXPECT_EQ(runtime->modes.count + runtime->inputs.count, 2 + 9 - (n == 5 || n == 6 ? 0 : 1)) << n;
    }
    EXPECT_EQ(runtime->exit(), KX_OK);
    EXPECT_EQ(driver->references(), 0) << n;
  }
  ASSERT_EQ(runtime->init(), KX_OK);
  const char* mode_boxes[] = {"ASIOSetSampleRate", "ASIOCreateBuffers", "ASIOStart"};
  for (int32_t n = 1; n <= mode_calls; ++n) {
    boxes.clear();
    driver->fail_call(n);
    const KX_error e = runtime->mode(first_mode());
    // With 12 calls, 1 sets the rate, 11 creates the buffers and 12 starts the driver. Calls 2 to
    // 10 query the outputs and give -1, meaning no box is expected.
    const int box = n == 1 ? 0 : n == mode_calls - 1 ? 1 : n == mode_calls ? 2 : -1;
    if (box >= 0) {
      EXPECT_EQ(e, KX_ERROR_AUDIO) << n;
      ASSERT_EQ(boxes.texts().size(), 1u) << n;
      EXPECT_EQ(boxes.texts()[0].rfind(std::string("Error: ") + mode_boxes[box] + "\n", 0), 0u) << boxes.texts()[0];
      EXPECT_NE(boxes.texts()[0].find("Proc: KX_Rts_Asio::mode\n"), std::string::npos);
      expect_closed();
    } else {
      EXPECT_EQ(e, KX_OK) << n;
      EXPECT_EQ(runtime->outputs.count, 8) << n;
      EXPECT_EQ(runtime->free(), KX_OK);
    }
    // A normal mode after every failure must list all nine outputs again, which shows that nothing
    // was left behind by the failed one.
    ASSERT_EQ(runtime->mode(first_mode()), KX_OK) << n;
    EXPECT_EQ(runtime->outputs.count, 9);
    ASSERT_EQ(runtime->free(), KX_OK) << n;
  }
  for (int32_t n = 1; n <= free_calls; ++n) {
    ASSERT_EQ(runtime->mode(first_mode()), KX_OK) << n;
    boxes.clear();
    driver->fail_call(n);
    if (n == 1) {
      EXPECT_EQ(runtime->free(), KX_ERROR_AUDIO);
      ASSERT_EQ(boxes.texts().size(), 1u);
      EXPECT_EQ(boxes.texts()[0].rfind("Error: ASIOStop\n", 0), 0u) << boxes.texts()[0];
      EXPECT_NE(boxes.texts()[0].find("Proc: KX_Rts_Asio::free\n"), std::string::npos);
      // The outputs are dropped even though stopping failed, and a second free is still needed to
      // stop the driver.
      EXPECT_EQ(runtime->outputs.count, 0);
      EXPECT_EQ(runtime->free(), KX_OK);  // the driver stops this time
    } else {
      EXPECT_EQ(runtime->free(), KX_OK);  // a refused dispose shows nothing; the next mode tries again
      EXPECT_TRUE(boxes.texts().empty());
      // The mode straight after the refused dispose fails; once it has been freed, the one at the
      // end of the loop must succeed.
      EXPECT_EQ(runtime->mode(first_mode()), KX_ERROR_AUDIO);
      EXPECT_EQ(runtime->free(), KX_OK);
    }
    ASSERT_EQ(runtime->mode(first_mode()), KX_OK) << n;
    ASSERT_EQ(runtime->free(), KX_OK) << n;
    expect_closed();
  }
}

}  // namespace
