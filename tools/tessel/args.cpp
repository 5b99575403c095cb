/*
 * Splits the command line once, in the constructor, into file names and an ordered list of name
 * and value pairs that the lookups scan. Option syntax is checked there, while number texts wait
 * until a command hands them to the parse functions. Lookups do not consult the specs, so asking
 * for a misspelt name just finds nothing.
 */
#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

Args::Args(int argc, char** argv, int first, const std::vector<Option_Spec>& specs) {
  bool options_end = false;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    // A lone "-" or a word with a single dash counts as a file name.
    if (options_end || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      files.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    // The first '=' splits, so "--set=A=1" gives the name "set" and the value "A=1".
    const size_t equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const Option_Spec* spec = nullptr;
    for (const Option_Spec& s : specs)
      if (name == s.name) spec = &s;
    if (!spec) throw Usage_Failure("unknown option --" + name);
    std::string value;
    if (spec->takes_value) {
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < argc) {
        // Taken as it stands, even when it starts with "--"; the increment keeps the loop from
        // reading it again.
        value = argv[++i];
      } else {
        throw Usage_Failure("--" + name + " needs a value");
      }
    } else if (equals != std::string::npos) {
      throw Usage_Failure("--" + name + " takes no value");
    }
    options_.emplace_back(name, value);
  }
}

bool Args::has(const char* name) const {
  for (const auto& [n, v] : options_)
    if (n == name) return true;
  return false;
}

std::vector<std::string> Args::values(const char* name) const {
  std::vector<std::string> found;
  for (const auto& [n, v] : options_)
    if (n == name) found.push_back(v);
  return found;
}

// An option given with an empty value returns that empty text, not the fallback.
std::string Args::value(const char* name, const std::string& otherwise) const {
  const std::vector<std::string> found = values(name);
  return found.empty() ? otherwise : found.back();
}

void Args::expect_files(size_t count, const char* what) const {
  if (files.size() != count)
    throw Usage_Failure(std::string("expected ") + what + ", got " + std::to_string(files.size()) + " file name" +
                        (files.size() == 1 ? "" : "s"));
}

int32_t parse_integer(const std::string& text, const char* what, int32_t low, int32_t high) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would fail a good number.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < low || v > high)
    throw Failure(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high) + ", not \"" + text + "\"");
  return static_cast<int32_t>(v);
}

namespace {

[[noreturn]] void not_in_range(const std::string& text, const char* what, double low, double high) {
  char range[64];
  std::snprintf(range, sizeof range, "%g to %g", low, high);
  throw Failure(std::string(what) + " must be a number from " + range + ", not \"" + text + "\"");
}

}  // namespace

double parse_real(const std::string& text, const char* what, double low, double high) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // NaN passes both comparisons, so isfinite has to catch it; empty text needs its own test
  // because *end is then just the terminator.
  if (text.empty() || *end || !std::isfinite(v) || v < low || v > high) not_in_range(text, what, low, high);
  return v;
}

float parse_float(const std::string& text, const char* what, float low, float high) {
  char* end = nullptr;
  // Rounding straight to float lets "0.1" equal a bound of 0.1f; as a double it would fall just
  // below and be refused.
  const float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end || !std::isfinite(v) || v < low || v > high) not_in_range(text, what, low, high);
  return v;
}
