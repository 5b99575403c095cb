// The command line of one tessel command: its file names and its options, in any order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A failure the user can mend: one line on standard error, and a non-zero exit.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A command line that does not fit the command: as a failure, with the exit code 2.
struct Usage_Failure : Failure {
  using Failure::Failure;
};

struct Option_Spec {
  const char* name;  // without the leading "--"
  bool takes_value;
};

class Args {
 public:
  // Reads argv[first..argc): "--name VALUE", "--name=VALUE", flags, and file names; after
  // "--" everything is a file name. Options not in `specs` are usage failures.
  Args(int argc, char** argv, int first, const std::vector<Option_Spec>& specs);

  std::vector<std::string> files;

  bool has(const char* name) const;
  // Every value given to the option, in command-line order.
  std::vector<std::string> values(const char* name) const;
  // The last value given, or `otherwise`.
  std::string value(const char* name, const std::string& otherwise) const;

  // The files, exactly `count` of them, or a usage failure naming what is wanted.
  void expect_files(size_t count, const char* what) const;

 private:
  std::vector<std::pair<std::string, std::string>> options_;
};

// Whole-text numbers, or a failure that names the option and the accepted range.
int32_t parse_integer(const std::string& text, const char* what, int32_t low, int32_t high);
double parse_real(const std::string& text, const char* what, double low, double high);
// A number as the single-precision value it becomes, within bounds of that precision: the ends
// a parameter lists (0.1, 1.3) are floats, which the typed decimals are not.
float parse_float(const std::string& text, const char* what, float low, float high);
