/*
 * Checks the text of error reports and the lookup of resources. The fixture's Report_capture takes
 * the reports in place of their display, and shown() turns each into one string that a test
 * compares whole or in part. Reports are raised directly with KX_error_func, through KX_report,
 * which adds the place and build time itself, or by asking KX_resource for a name that is not
 * there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KX_cfuncs.h"
#include "report_capture.h"

namespace {

struct Reports : ::testing::Test {
  Report_capture capture;
  // Each report as "caption|text".
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const Report_capture::Report& r : capture.reports()) out.push_back(r.caption + "|" + r.text);
    return out;
  }
};

TEST_F(Reports, SixLinesInOrder) {
  KX_error_func("src/KX_cfuncs.cpp", 138, "KX_resource", "Dec 18 2026", "10:45:00", KX_ERROR_RESOURCE_CANNOT_LOCK);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0],
            "ERROR|Error: Cannot lock resource\nFile: src/KX_cfuncs.cpp\nLine: 138\nProc: KX_resource\n"
            "Date: Dec 18 2026\nTime: 10:45:00");
}

TEST_F(Reports, LongMessageIsCutInsideTheBuffer) {
  std::string huge(10000, 'x');
  KX_error_func("f", 1, "p", "d", "t", huge.c_str());
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_LT(shown()[0].size(), 2100u);
  EXPECT_EQ(shown()[0].rfind("ERROR|Error: xxx", 0), 0u);
}

TEST_F(Reports, ConcurrentReportsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::string message(200, static_cast<char>('a' + t));
      // Letter and line number both come from t, so a report mixed from two threads cannot match
      // the text rebuilt below.
      for (int i = 0; i < 200; ++i) KX_error_func("file", t, "proc", "date", "time", message.c_str());
    });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(shown().size(), 800u);
  for (const std::string& r : shown()) {
    // Index 13 skips "ERROR|" (6 characters) and "Error: " (7).
    char c = r[13];  // first letter of the message
    EXPECT_EQ(r, "ERROR|Error: " + std::string(200, c) + "\nFile: file\nLine: " + std::to_string(c - 'a') +
                     "\nProc: proc\nDate: date\nTime: time");
  }
}

TEST_F(Reports, ReportNamesThisSourceAndFunction) {
  KX_report(KX_ERROR_AUDIO);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_NE(shown()[0].find("File: tests/core/test_cfuncs.cpp\n"), std::string::npos) << shown()[0];
  EXPECT_NE(shown()[0].find("Proc: TestBody\n"), std::string::npos);
  EXPECT_NE(shown()[0].find("Date: " __DATE__ "\nTime: " __TIME__), std::string::npos);
}

TEST_F(Reports, ResourceFoundWithoutRegardToCase) {
  const char* bytes = static_cast<const char*>(KX_resource("GREETING"));
  ASSERT_NE(bytes, nullptr);
  // The length is given because nothing here promises a terminator after the 22 bytes of the
  // resource.
  EXPECT_EQ(std::string(bytes, 22), "Hello from a resource.");
  EXPECT_EQ(KX_resource("greeting"), bytes);
  EXPECT_TRUE(shown().empty());
}

TEST_F(Reports, MissingResourceShowsItsName) {
  EXPECT_EQ(KX_resource("t_missing"), nullptr);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].rfind("ERROR|Error: t_missing\nFile: src/KX_cfuncs.cpp\nLine: ", 0), 0u) << shown()[0];
  EXPECT_NE(shown()[0].find("\nProc: KX_resource\n"), std::string::npos);
}

}  // namespace
