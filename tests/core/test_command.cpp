/*
 * Drives the interpreter with command texts and checks what reaches the handlers, what is written
 * back and what remains after an error. The parsing tests use hand-made class tables whose
 * handlers record their calls, while later ones run the framework's own classes, partly by walking
 * the __KX table. A command goes from its head, a class or an object, through its items from left
 * to right and takes its arguments in that order. Tests that create a soundpipe change
 * KX_Soundpipe::current, so they save it and put it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KX/Buffer.h"
#include "KX/Effect.h"
#include "KX_cfuncs.h"
#include "KX_command.h"
#include "report_capture.h"

namespace {

// A scriptable probe: records every handler call.
struct Probe : KX_Object {
  std::vector<std::string> calls;
  // Starts at 7 so that a query writes back something other than the zeroed cells of the tests.
  int32_t a = 7;
};

// Gives a letter for the kind and then the value, so one string comparison checks both: a float
// 0.5 becomes "f0.500000", as std::to_string prints six decimals.
std::string describe(const KX_value& v) {
  switch (v.kind) {
    case KX_value::VOID: return "void";
    case KX_value::NONE: return "none";
    case KX_value::INTEGER: return "i" + std::to_string(v.value.i);
    case KX_value::FLOAT: return "f" + std::to_string(v.value.f);
    case KX_value::TEXT: return std::string("s") + v.value.s;
    case KX_value::ADDRESS: return "o" + std::to_string(reinterpret_cast<uintptr_t>(v.value.p));
  }
  return "?";
}

// Logs what arrives before acting on it and returns the value after any change, so a later query
// in the same command sees an earlier item's effect.
KX_value probe_a(KX_Object* o, KX_value v) {
  auto* p = static_cast<Probe*>(o);
  p->calls.push_back("a:" + describe(v));
  if (v.kind == KX_value::INTEGER) p->a = v.value.i;
  return KX_value::integer(p->a);
}
KX_value probe_b(KX_Object* o, KX_value v) {
  static_cast<Probe*>(o)->calls.push_back("b:" + describe(v));
  return KX_value::real(2.5f);
}
KX_value probe_n(KX_Object* o, KX_value v) {
  static_cast<Probe*>(o)->calls.push_back("n:" + describe(v));
  return KX_value::none();
}
KX_value probe_t(KX_Object* o, KX_value v) {
  static_cast<Probe*>(o)->calls.push_back("t:" + describe(v));
  return KX_value::text("txt");
}

// The base binds the name a to probe_n, so a lookup that reached the base first would log "n:"
// instead of "a:".
const KX_Class_Pair Probe_base[] = {
    KX_abstract_pair(),
    {"t", &probe_t},
    {"a", &probe_n},  // hidden by the derived class's own `a`
    KX_base_pair(KX_Object_class),
};
const KX_Class_Pair Probe_class[] = {
    KX_abstract_pair(),
    {"a", &probe_a},
    {"b", &probe_b},
    {"n", &probe_n},
    KX_base_pair(Probe_base),
};

struct Command : ::testing::Test {
  Probe* probe = new Probe;
  void SetUp() override { probe->kx_class = Probe_class; }
  void TearDown() override { delete probe; }
};

TEST_F(Command, ParameterItemsAndWriteBacks) {
  int32_t a = 0, b = 0, c = 0;
  // An item without a value is a query and takes the next argument as the cell for its result; an
  // item with a value takes no cell.
  EXPECT_EQ(KX_command("%o -a -b 5", probe, &a), KX_OK);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"a:none", "b:i5"}));

  probe->calls.clear();
  EXPECT_EQ(KX_command("%o -a % -b 5", probe), KX_OK);  // queried, nothing written back
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"a:none", "b:i5"}));

  probe->calls.clear();
  // A digit after the minus makes -50 the value of -a, while -b starts the next item. Cells are
  // filled in order: b gets the result of -b, c that of the last -a.
  EXPECT_EQ(KX_command("%o -a -50 -b -a", probe, &b, &c), KX_OK);  // -50 is a value
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"a:i-50", "b:none", "a:none"}));
  float f;
  // The cell is an int32_t that holds the bits of 2.5f, 0x40200000; memcpy reads them as a float
  // without breaking the aliasing rules.
  std::memcpy(&f, &b, sizeof f);
  EXPECT_EQ(f, 2.5f);  // a float goes back as its bit pattern
  EXPECT_EQ(c, -50);

  probe->calls.clear();
  // No cell is passed here, so an interpreter that took one for -n would read an argument that
  // does not exist.
  EXPECT_EQ(KX_command("%o -n -a %", probe), KX_OK);  // kind none consumes no cell
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"n:none", "a:none"}));
}

TEST_F(Command, PlaceholdersConsumeTheirArguments) {
  int32_t a = 0;
  const char* words = "hello world";
  EXPECT_EQ(KX_command("%o -a %i -b %f -t %s -n %o -a", probe, 42, 0.5, words, probe, &a), KX_OK);
  ASSERT_EQ(probe->calls.size(), 5u);
  EXPECT_EQ(probe->calls[0], "a:i42");
  EXPECT_EQ(probe->calls[1], "b:f0.500000");
  EXPECT_EQ(probe->calls[2], "t:shello world");
  EXPECT_EQ(probe->calls[3], "n:o" + std::to_string(reinterpret_cast<uintptr_t>(probe)));
  EXPECT_EQ(a, 42);
}

TEST_F(Command, LiteralValuesAreTerminatedCopies) {
  // describe reads a text up to its zero byte, so "ssub" can only come from a copy cut off at the
  // space. 1. counts as a float and 0x10 is read as 16.
  EXPECT_EQ(KX_command("%o -t sub -b 1. -a 0x10 -t forward", probe), KX_OK);
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"t:ssub", "b:f1.000000", "a:o16", "t:sforward"}));
}

// Which text pointer a handler got, and whether the interpreter called it transient then.
struct Seen {
  const char* text;
  bool transient;
};
std::vector<Seen> g_seen;
// Asks during the call, since the answer for a copied word changes once the command is over.
KX_value probe_keep(KX_Object*, KX_value v) {
  if (v.kind == KX_value::TEXT) g_seen.push_back({v.value.s, KX_is_transient(v.value.s)});
  return KX_value::none();
}
const KX_Class_Pair Keeper_class[] = {KX_abstract_pair(), {"k", &probe_keep}, KX_base_pair(KX_Object_class)};

TEST(Interpreter, OnlyTheLastLiteralWordIsPassedInPlace) {
  Probe keeper;
  keeper.kx_class = Keeper_class;
  static const char line[] = "%o -k inner -k %s -k last";
  const char* given = "given";
  g_seen.clear();
  ASSERT_EQ(KX_command(line, &keeper, given), KX_OK);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_TRUE(g_seen[0].transient);  // a copy that ends with the handler
  EXPECT_EQ(g_seen[1].text, given);
  EXPECT_FALSE(g_seen[1].transient);
  // sizeof counts the terminator, so 5 back from the end is the l of "last": the handler got a
  // pointer into the command text itself, which therefore has to outlive any use of it.
  EXPECT_EQ(g_seen[2].text, line + sizeof line - 5);  // terminated by the command's end
  EXPECT_FALSE(g_seen[2].transient);
  EXPECT_FALSE(KX_is_transient(g_seen[0].text));  // nothing is transient between commands
}

TEST_F(Command, LookupFollowsTheNamedClassAndItsBases) {
  void* text = nullptr;
  EXPECT_EQ(KX_command("%o -t", probe, &text), KX_OK);  // found in the base
  EXPECT_STREQ(static_cast<const char*>(text), "txt");
  probe->calls.clear();
  EXPECT_EQ(KX_command("%o -a 3", probe), KX_OK);  // the derived `a` wins
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"a:i3"}));
}

TEST_F(Command, UnknownParameterReportsAndKeepsEarlierItems) {
  ::testing::internal::CaptureStdout();
  // Items run one by one, so -a 9 has taken effect when -limit fails, and -a 4 is not reached.
  EXPECT_EQ(KX_command("%o -a 9 -limit 3 -a 4", probe), KX_ERROR_COMMAND_NOT_PARAM);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "kxcmd: %o -a 9 -limit 3 -a 4\nkxcmd: param '-limit 3 -a 4' not found\n");
  EXPECT_EQ(probe->a, 9);
}

TEST(Interpreter, UnknownClass) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(KX_command("KX_Bogus -l 5"), KX_ERROR_COMMAND_NOT_FOUND);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "kxcmd: command 'KX_Bogus -l 5' not found\n");
}

// Commands that break the grammar: one diagnostic, an error code, nothing created.
TEST(Interpreter, GrammarErrors) {
  // With no soundpipe current, "KX_Soundpipe current" has no object to hand out, which one row
  // needs.
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe::current = nullptr;
  struct Row {
    const char* command;
    KX_error code;
    const char* message;
  };
  const Row rows[] = {
      {"%", KX_ERROR_COMMAND_NOT_FOUND, "object reference expected"},
      {"% -l 5", KX_ERROR_COMMAND_NOT_FOUND, "object reference expected"},
      {"%x -l 5", KX_ERROR_COMMAND_NOT_FOUND, "unknown placeholder"},
      {"KX_Effect -on 1", KX_ERROR_COMMAND_NOT_FOUND, "class without factory"},
      {"KX_Effect 0 -on 1", KX_ERROR_COMMAND_NOT_FOUND, "null object reference"},
      {"KX_Soundpipe current", KX_ERROR_COMMAND_NOT_FOUND, "no object"},
      {"lowercase", KX_ERROR_COMMAND_NOT_FOUND, "not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(KX_command(row.command), row.code);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kxcmd: "), std::string::npos);
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
  }
  KX_Soundpipe::current = saved;
}

TEST(Interpreter, ValueWhereANameIsExpected) {
  KX_Buffer* b = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer", &b), KX_OK);
  ::testing::internal::CaptureStdout();
  // -l has its value with 4, so 12 stands where a name must come. The length 4 stays, and the text
  // from 12 on is reported.
  EXPECT_EQ(KX_command("%o -l 4 12 -t x", b), KX_ERROR_COMMAND_NOT_PARAM);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("parameter name expected at '12 -t x'"), std::string::npos) << out;
  EXPECT_EQ(b->length_setting, 4);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(KX_command("%o -l %q", b), KX_ERROR_COMMAND_NOT_PARAM);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("unknown placeholder"), std::string::npos);
  EXPECT_EQ(KX_command("%o -delete", b), KX_OK);
}

TEST(Interpreter, CreationWriteBackAndSpecialWord) {
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  int32_t became = -1;
  // The first pointer receives the new object; then 512 fills %i, and the last pointer is the cell
  // of -b.
  ASSERT_EQ(KX_command("KX_Soundpipe -bl %i -b", &pipe, 512, &became), KX_OK);
  EXPECT_EQ(KX_Soundpipe::current, pipe);
  EXPECT_EQ(became, 0);  // the factory made it current already
  EXPECT_EQ(pipe->kx_class, KX_Soundpipe_class);
  EXPECT_STREQ(pipe->kx_command, "KX_Soundpipe -bl %i -b");

  KX_Soundpipe* same = nullptr;
  ASSERT_EQ(KX_command("KX_Soundpipe current", &same), KX_OK);
  EXPECT_EQ(same, pipe);
  EXPECT_STREQ(KX_specialobject, "current");

  KX_Soundpipe* other = nullptr;
  ASSERT_EQ(KX_command("KX_Soundpipe current -bl 5", &other), KX_OK);  // not exactly "current"
  EXPECT_NE(other, pipe);
  EXPECT_EQ(other->block_length, 5);

  int32_t ended = 0;
  // -e answers 0 for pipe, which is no longer current, and 1 for other. After that none is
  // current: the older pipe does not come back by itself, only through the -b below.
  ASSERT_EQ(KX_command("%o -e", pipe, &ended), KX_OK);
  EXPECT_EQ(ended, 0);  // the newer one is current
  ASSERT_EQ(KX_command("%o -e", other, &ended), KX_OK);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(KX_Soundpipe::current, nullptr);
  KX_command("%o -b", pipe, &became);
  EXPECT_EQ(became, 1);
  KX_Buffer* b = nullptr;
  // A head of a class and `%` creates without writing back.
  ASSERT_EQ(KX_command("KX_Buffer % -l 7"), KX_OK);
  ASSERT_EQ(pipe->buffers.count, 1);
  b = static_cast<KX_Buffer*>(pipe->buffers.first()->data);
  EXPECT_EQ(b->length_setting, 7);
  EXPECT_EQ(KX_command("%o -delete", b), KX_OK);
  EXPECT_EQ(pipe->buffers.count, 0);

  EXPECT_EQ(KX_command("%o -delete", other), KX_OK);
  EXPECT_EQ(KX_command("%o -delete", pipe), KX_OK);
  KX_Soundpipe::current = saved;
}

TEST(Interpreter, ClassTableOrder) {
  const char* expected[] = {"KX_Object", "KX_Soundpipe", "KX_Buffer", "KX_Effect"};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_STREQ(__KX[i].name, expected[i]);
  EXPECT_EQ(__KX[0].descriptor, KX_Object_class);
  EXPECT_EQ(__KX[3].descriptor, KX_Effect_class);
}

}  // namespace

namespace {

TEST_F(Command, ReferencesOfAnotherClassAreRefused) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(KX_command("KX_Buffer %o -l 5", probe), KX_ERROR_COMMAND_NOT_FOUND);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("object is not of class 'KX_Buffer'"), std::string::npos);
  // The reader refuses a wrong class as the command head does, but by returning null.
  EXPECT_EQ(KX_read_buffer(KX_value::address(probe)), nullptr);
  EXPECT_TRUE(KX_is_a(probe, Probe_base));
  EXPECT_TRUE(KX_is_a(probe, KX_Object_class));
  EXPECT_FALSE(KX_is_a(probe, KX_Effect_class));
  KX_Buffer internal(16);  // made by a block for itself, still a buffer to commands
  EXPECT_EQ(KX_read_buffer(KX_value::address(&internal)), &internal);
  int32_t l = 0;
  EXPECT_EQ(KX_command("KX_Buffer %o -l", &internal, &l), KX_OK);
  EXPECT_EQ(l, 16);
}

}  // namespace

namespace {

// One object of each class made by command, in a soundpipe of the test's own; error reports
// (missing resources) are kept, not shown.
struct Every_class : ::testing::Test {
  Report_capture reports;
  KX_Soundpipe* saved = std::exchange(KX_Soundpipe::current, nullptr);
  KX_Soundpipe* pipe = nullptr;
  std::vector<KX_Object*> made;  // deleted newest first, before the soundpipe

  // In SetUp and not in a constructor, as the ASSERT_ macros return from the function they stand
  // in, which a constructor does not allow.
  void SetUp() override { ASSERT_EQ(KX_command("KX_Soundpipe -bl 64", &pipe), KX_OK); }
  ~Every_class() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) KX_command("%o -delete", *it);
    KX_command("%o -delete", pipe);
    KX_Soundpipe::current = saved;
  }

  static std::vector<const KX_Class*> concrete() {
    std::vector<const KX_Class*> found;
    // The table ends at an entry without a name. A class whose first pair has no factory, such as
    // KX_Effect, cannot be created by command and is left out.
    for (const KX_Class* c = __KX; c->name; ++c)
      if (c->descriptor[0].factory) found.push_back(c);
    return found;
  }
  // A new soundpipe becomes current: the test's own stays the one that objects join.
  KX_Object* make(const char* command) {
    KX_Object* object = nullptr;
    EXPECT_EQ(KX_command(command, &object), KX_OK) << command;
    if (object) made.push_back(object);
    KX_Soundpipe::current = pipe;
    return object;
  }
  // The class's parameters and its bases', `delete` left out.
  static std::vector<std::pair<std::string, KX_handler>> parameters(const KX_Class& c) {
    std::vector<std::pair<std::string, KX_handler>> found;
    // Goes up from the class to its bases: d + 1 skips the pair with the factory, and the pair
    // without a name ends the list and links to the next table, null at the top. A name defined at
    // two levels is listed twice.
    for (const KX_Class_Pair* d = c.descriptor; d;) {
      const KX_Class_Pair* pair = d + 1;
      for (; pair->name; ++pair)
        if (std::string(pair->name) != "delete") found.emplace_back(pair->name, pair->handler);
      d = pair->base;
    }
    return found;
  }
};

TEST_F(Every_class, CreationStoresTheCommandText) {
  for (const KX_Class* c : concrete()) {
    SCOPED_TRACE(c->name);
    KX_Object* object = make(c->name);
    ASSERT_NE(object, nullptr);
    // EXPECT_EQ compares the addresses, where EXPECT_STREQ would also accept a copy. The text of a
    // creating command therefore has to last as long as kx_command may be read.
    EXPECT_EQ(object->kx_command, c->name);  // the caller's text itself
    EXPECT_EQ(object->kx_class, c->descriptor);
  }
  KX_Soundpipe* same = nullptr;  // handed out again, it keeps the text it was made with
  ASSERT_EQ(KX_command("KX_Soundpipe current", &same), KX_OK);
  EXPECT_EQ(same, pipe);
  EXPECT_STREQ(pipe->kx_command, "KX_Soundpipe -bl 64");
}

// A null text given to any parameter of any class is an unknown or empty value, never read:
// keywords stay what they were.
TEST_F(Every_class, NullTextsAreNeverRead) {
  const char* const null_text = nullptr;
  for (const KX_Class* c : concrete()) {
    KX_Object* object = make(c->name);
    ASSERT_NE(object, nullptr);
    for (const auto& [name, handler] : parameters(*c)) {
      SCOPED_TRACE(std::string(c->name) + " -" + name);
      // KX_value_none makes a direct call to the handler a query. The text is copied at once, as
      // the command below may replace it.
      const KX_value before = handler(object, KX_value_none);
      const std::string before_text = before.kind == KX_value::TEXT && before.value.s ? before.value.s : "";
      EXPECT_EQ(KX_command(("%o -" + name + " %s").c_str(), object, null_text), KX_OK);
      KX_Soundpipe::current = pipe;  // `e` ends whichever soundpipe it is given
      const KX_value after = handler(object, KX_value_none);
      if (before.kind == KX_value::TEXT && after.kind == KX_value::TEXT && after.value.s) {
        EXPECT_EQ(after.value.s, before_text);
      }
    }
  }
}

// Texts that handlers keep, given as literal words that are not the command's last: each still
// reads as given after another command has had its own words in the interpreter's room.
TEST_F(Every_class, KeptLiteralWordsOutliveTheirCommand) {
  struct Row {
    const char* cls;
    const char* parameter;
  };
  const Row rows[] = {{"KX_Buffer", "t"},   {"KX_Wid_Butt", "dat"}, {"KX_Wid_Knob", "dat"},
                      {"KX_Wid_Text", "text"}, {"KX_Wid_Text", "font"}, {"KX_Wid_Pic", "res"},
                      {"KX_Wid_Butt", "res"}, {"KX_Wid_Knob", "res"}, {"KX_Wid_Pal", "res"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cls) + " -" + row.parameter);
    const std::string p = row.parameter;
    KX_Object* kept = make(row.cls);
    KX_Object* other = make(row.cls);
    // The second item, a query without write-back, keeps "label" from being the last word, so the
    // handler gets a transient copy and has to keep its own. The command for the other object then
    // uses the same room before the text is read back.
    ASSERT_EQ(KX_command(("%o -" + p + " label -" + p + " %").c_str(), kept), KX_OK);
    ASSERT_EQ(KX_command(("%o -" + p + " other -" + p + " %").c_str(), other), KX_OK);
    void* reported = nullptr;
    ASSERT_EQ(KX_command(("%o -" + p).c_str(), kept, &reported), KX_OK);
    ASSERT_NE(reported, nullptr);
    EXPECT_STREQ(static_cast<const char*>(reported), "label");
  }
}

TEST(Interpreter, AFloatWithoutDigitsIsPlusZero) {
  KX_Soundpipe* saved = std::exchange(KX_Soundpipe::current, nullptr);
  KX_Effect* block = nullptr;
  ASSERT_EQ(KX_command("KX_Effect_Zero", &block), KX_OK);
  // Each of these last words is taken as a value, not as a parameter name. -on 1 goes first, so
  // on_requested can be false only if the second item was read as zero.
  for (const char* command : {"%o -on 1 -on -.", "%o -on 1 -on +.", "%o -on 1 -on ."}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(KX_command(command, block), KX_OK);
    EXPECT_FALSE(block->on_requested);
  }
  KX_command("%o -delete", block);
  KX_Soundpipe::current = saved;
}

}  // namespace
