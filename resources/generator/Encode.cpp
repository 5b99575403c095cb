/*
 * Turns images into byte formats and named byte blocks into the source files that link them into a
 * module. Both encoders build a byte vector from a four-letter mark, little-endian words and then
 * the pixel data; the strip encoder also cuts its frames into tiles and stores equal ones once.
 * The catalogue writer takes finished byte blocks and gathers three texts in one loop, so that the
 * script, the macro list and the data arrays name the same resources in the same order. All output
 * goes through one function that leaves an unchanged file untouched.
 */
#include "Encode.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// The shifts put the lowest byte first whatever the machine's byte order: 260 (0x104) becomes 4,
// 1, 0, 0.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_magic(std::vector<uint8_t>& out, const char* magic) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(magic[i]));
}

using Tile = std::array<uint8_t, 64>;

// The tile at tile column c, row r; pixels beyond the frame's edge are transparent.
Tile tile_at(const Image& f, int c, int r) {
  // Starts as all zeros, which is what pixels skipped below keep. Edge tiles with equal visible
  // pixels therefore compare equal and share one entry.
  Tile t{};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      int px = 4 * c + x, py = 4 * r + y;
      if (px >= f.width || py >= f.height) continue;
      for (int k = 0; k < 4; ++k)
        t[(y * 4 + x) * 4 + k] = f.bgra[(static_cast<size_t>(py) * f.width + px) * 4 + k];
    }
  return t;
}

std::string c_string_literal(const std::vector<uint8_t>& bytes) {
  // Octal escapes of three digits never run into the next character; string literals
  // compile far faster than brace lists of numbers.
  std::string out = "\"";
  size_t column = 0;
  for (uint8_t b : bytes) {
    // A quote or backslash would end or alter the literal, and question marks could form
    // trigraphs, so these are escaped like unprintable bytes.
    if (b >= 32 && b < 127 && b != '"' && b != '\\' && b != '?') {
      out += static_cast<char>(b);
      column += 1;
    } else {
      char esc[5];
      esc[0] = '\\';
      // The top two bits and then two groups of three: 200 becomes \310, as 3 * 64 + 1 * 8 + 0.
      esc[1] = static_cast<char>('0' + (b >> 6));
      esc[2] = static_cast<char>('0' + ((b >> 3) & 7));
      esc[3] = static_cast<char>('0' + (b & 7));
      esc[4] = 0;
      out += esc;
      column += 4;
    }
    // Adjacent literals are joined by the compiler, so a break adds no byte. The test follows a
    // whole escape, so a line holds at most 123 columns between its quotes.
    if (column >= 120) {
      out += "\"\n\"";
      column = 0;
    }
  }
  return out + "\"";
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A name that the resource compiler reads as a keyword must be quoted, and a quoted name
// must not follow the previous line's file name, which it would be joined to: a language
// statement (the compiler's default, US English, so all resources keep one language) ends
// that string first.
std::string rc_name(const std::string& name) {
  // The comparison is case-sensitive, so the name has to be in upper case already.
  static const char* const keywords[] = {"ALT", "ASCII", "BEGIN", "BLOCK", "CLASS", "END", "FONT",
                                         "HELP", "ICON", "MENU", "NOT", "SHIFT", "STATE3", "STYLE",
                                         "VALUE", "VERSION", "VIRTKEY"};
  for (const char* k : keywords)
    if (name == k) return "LANGUAGE 9, 1\n\"" + name + "\"";
  return name;
}

}  // namespace

std::vector<uint8_t> encode_picture(const Image& image) {
  std::vector<uint8_t> out;
  put_magic(out, "KXIF");
  put32(out, static_cast<uint32_t>(image.width));
  put32(out, static_cast<uint32_t>(image.height));
  out.insert(out.end(), image.bgra.begin(), image.bgra.end());
  return out;
}

std::vector<uint8_t> encode_strip(const std::vector<Image>& frames) {
  // An empty list of frames throws here, through at().
  const int w = frames.at(0).width, h = frames.at(0).height;
  // Rounds up, so that a partial tile gets a place: a width of 9 gives (9 - 1) / 4 + 1 = 3
  // columns.
  const int columns = (w - 1) / 4 + 1, rows = (h - 1) / 4 + 1;
  std::map<Tile, uint16_t> numbers;
  // Points at the map's own keys. Nodes of a std::map stay where they are during later insertions,
  // so the pointers hold until the map goes.
  std::vector<const Tile*> order;
  std::vector<uint16_t> index;
  for (const Image& f : frames) {
    if (f.width != w || f.height != h) throw std::runtime_error("frames of different sizes");
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        // The number offered is the count of tiles so far; a tile already known keeps its old one.
        auto [it, added] = numbers.try_emplace(tile_at(f, c, r), static_cast<uint16_t>(order.size()));
        if (added) {
          // Numbers 0 to 65535 fit into 16 bits. The next new tile would have wrapped to 0, and
          // the throw comes before that number reaches the index.
          if (order.size() == 65536) throw std::runtime_error("more than 65536 tiles");
          order.push_back(&it->first);
        }
        index.push_back(it->second);
      }
  }
  std::vector<uint8_t> out;
  put_magic(out, "KXVF");
  put32(out, static_cast<uint32_t>(w));
  put32(out, static_cast<uint32_t>(h));
  put32(out, static_cast<uint32_t>(order.size()));
  put32(out, static_cast<uint32_t>(frames.size()));
  // Tiles of 64 bytes come first, then the 16-bit tile numbers, frame by frame and row by row, in
  // the order the loops above pushed them.
  for (const Tile* t : order) out.insert(out.end(), t->begin(), t->end());
  for (uint16_t n : index) {
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
  }
  return out;
}

void write_if_changed(const std::string& path, const std::string& content) {
  {
    // The inner scope closes the reading stream before the same path is opened for writing.
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      if (old.str() == content) return;
    }
  }
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_catalogue(const std::string& dir, const std::vector<Resource>& resources) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(dir) / "data");
  std::string rc = "// generated: the artwork and presets as resources of type DATA\n";
  std::string list = "// generated: X(name, size) for every resource of the catalogue\n"
                     "#define KX_CATALOGUE(X) \\\n";
  std::string data = "// generated: the catalogue's bytes for the portable resource table\n"
                     "#include \"catalogue.h\"\n\nKX_CATALOGUE(KX_CATALOGUE_DECLARE)\n\n";
  for (const Resource& r : resources) {
    // An absolute path keeps the script independent of the directory it is compiled from, and
    // forward slashes need no escaping inside its quotes.
    std::string file = (fs::absolute(fs::path(dir) / "data" / (r.name + ".bin"))).generic_string();
    write_if_changed(file, std::string(r.bytes.begin(), r.bytes.end()));
    rc += rc_name(upper(r.name)) + " DATA \"" + file + "\"\n";
    // The trailing backslash carries the macro on to the next row; the empty line put after the
    // loop ends it. The size here leaves out the terminating NUL.
    list += "  X(" + r.name + ", " + std::to_string(r.bytes.size()) + ") \\\n";
    // One byte more than the data: the literal's terminating NUL.
    data += "alignas(4) const unsigned char kx_resource_" + r.name + "[" +
            std::to_string(r.bytes.size() + 1) + "] =\n" + c_string_literal(r.bytes) + ";\n";
  }
  list += "\n#define KX_CATALOGUE_DECLARE(name, size) extern const unsigned char kx_resource_##name[];\n"
          "#define KX_CATALOGUE_ROW(name, size) {#name, kx_resource_##name, size},\n";
  write_if_changed((fs::path(dir) / "catalogue.rc").string(), rc);
  write_if_changed((fs::path(dir) / "catalogue.h").string(), list);
  write_if_changed((fs::path(dir) / "catalogue_data.cpp").string(), data);
}
