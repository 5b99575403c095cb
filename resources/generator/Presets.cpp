#include "Presets.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "application/Factory_Presets.h"

namespace {

constexpr size_t kValues = 45;
constexpr char kHeader[] = "ZORV-AUDIO Tessel amp simulator";
static_assert(sizeof kHeader == 32);

// One line of the file, cut at its commas.
using Cells = std::vector<std::string>;

Cells cells_of(const std::string& line) {
  Cells out(1);
  for (char c : line) {
    if (c == ',')
      out.emplace_back();
    else if (c != '\r')
      out.back() += c;
  }
  return out;
}

// The file's lines with their line numbers, blank lines left out.
std::vector<std::pair<int, Cells>> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::pair<int, Cells>> out;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number)
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.emplace_back(number, cells_of(line));
  return out;
}

[[noreturn]] void fail(const std::string& path, int line, const std::string& what) {
  throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
}

enum class Kind { Switch, Integer, Float };

Kind kind_of(const std::string& text, const std::string& path, int line) {
  static const std::map<std::string, Kind> kKinds = {
      {"switch", Kind::Switch}, {"integer", Kind::Integer}, {"float", Kind::Float}};
  const auto it = kKinds.find(text);
  if (it == kKinds.end()) fail(path, line, "unknown kind \"" + text + "\" (switch, integer or float)");
  return it->second;
}

// The stored word of one value: integers and switches as 32-bit integers, floats as the
// single-precision number nearest to the decimal (strtof rounds correctly).
uint32_t word_of(Kind kind, const std::string& text, const std::string& path, int line) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  uint32_t w;
  if (kind == Kind::Float) {
    const float v = std::strtof(begin, &end);
    std::memcpy(&w, &v, 4);
  } else {
    const long v = std::strtol(begin, &end, 10);
    if (v < INT32_MIN || v > INT32_MAX || (kind == Kind::Switch && v != 0 && v != 1)) errno = ERANGE;
    const auto i = static_cast<int32_t>(v);
    std::memcpy(&w, &i, 4);
  }
  if (text.empty() || *end || errno) fail(path, line, "bad value \"" + text + "\"");
  return w;
}

}  // namespace

// The file: a line of column names ("preset" and one name per parameter, in parameter order),
// a line of their kinds, then one line per preset: its resource name and its 45 values.
std::vector<Resource> factory_presets(const std::string& path) {
  const auto lines = read_lines(path);
  if (lines.size() < 2) fail(path, 1, "no column names and kinds");
  const auto& [names_line, names] = lines[0];
  const auto& [kinds_line, kind_texts] = lines[1];
  if (names.size() != kValues + 1 || names[0] != "preset")
    fail(path, names_line, "the first line names \"preset\" and the 45 parameters");
  if (std::set<std::string>(names.begin(), names.end()).size() != names.size())
    fail(path, names_line, "a column name occurs twice");
  if (kind_texts.size() != kValues + 1 || kind_texts[0] != "kind")
    fail(path, kinds_line, "the second line gives \"kind\" and the kind of each parameter");
  std::vector<Kind> kinds;
  for (size_t i = 1; i <= kValues; ++i) kinds.push_back(kind_of(kind_texts[i], path, kinds_line));

  std::map<std::string, Resource> rows;
  for (size_t l = 2; l < lines.size(); ++l) {
    const auto& [line, cells] = lines[l];
    if (cells.size() != kValues + 1) fail(path, line, "a preset has its name and 45 values");
    Resource r{cells[0], std::vector<uint8_t>(kHeader, kHeader + sizeof kHeader)};
    for (size_t i = 0; i < kValues; ++i) {
      const uint32_t w = word_of(kinds[i], cells[i + 1], path, line);
      for (int k = 0; k < 4; ++k) r.bytes.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    if (!rows.emplace(cells[0], std::move(r)).second) fail(path, line, "\"" + cells[0] + "\" occurs twice");
  }

  // In the order of the application's table, which names every preset once.
  std::vector<Resource> out;
  for (const KX_Factory_Preset& preset : kFactoryPresets) {
    const auto it = rows.find(preset.resource);
    if (it == rows.end()) throw std::runtime_error(path + ": no line for the preset \"" + preset.resource + "\"");
    out.push_back(std::move(it->second));
    rows.erase(it);
  }
  if (!rows.empty()) throw std::runtime_error(path + ": \"" + rows.begin()->first + "\" is no factory preset");
  return out;
}
