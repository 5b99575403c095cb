/*
 * Generates C++ source that holds a type face as constant tables. For each size and weight it
 * rasterises the characters in code order and packs their coverage into one array, while each
 * glyph record keeps its offset into that array. The rows of the face table gather in a separate
 * string, because they refer to the arrays and have to come after them in the generated text.
 */
#include "Font.h"

#include <cstdint>

namespace {

constexpr int sizes[] = {8, 9, 10, 11, 12, 13, 14, 16, 18, 20, 24};

std::string face_name(int size, bool bold) {
  return "face_" + std::to_string(size) + (bold ? "_bold" : "_regular");
}

std::string bytes_literal(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += std::to_string(bytes[i]) + ",";
    if (i % 32 == 31) out += "\n";
  }
  return out;
}

}  // namespace

std::string font_source(const Type_Face& face) {
  std::string src =
      "// generated: the built-in type face, coverage of characters 32..126\n"
      "#include \"KX/Wid/Font.h\"\n\nnamespace {\n\n";
  // Begins by closing the unnamed namespace, since this text is appended after all glyph arrays.
  std::string table = "}  // namespace\n\nconst KX_Font_Face KX_font_faces[] = {\n";
  int count = 0;
  for (int size : sizes)
    for (bool bold : {false, true}) {
      std::vector<uint8_t> coverage;
      std::string glyphs;
      for (int c = 32; c <= 126; ++c) {
        Glyph_Bitmap g = face.glyph(static_cast<char>(c), size, bold);
        // The last number is the array's length before this glyph is added, hence its offset:
        // after a first glyph of 60 bytes, the second starts at 60. A blank glyph adds nothing and
        // shares its offset with the next.
        glyphs += "    {" + std::to_string(g.advance) + ", " + std::to_string(g.left) + ", " +
                  std::to_string(g.top) + ", " + std::to_string(g.width) + ", " +
                  std::to_string(g.height) + ", " + std::to_string(coverage.size()) + "},\n";
        coverage.insert(coverage.end(), g.coverage.begin(), g.coverage.end());
      }
      coverage.push_back(0);  // keeps the array non-empty and the last offset in range
      std::string name = face_name(size, bold);
      src += "const KX_Glyph " + name + "_glyphs[95] = {\n" + glyphs + "};\n";
      src += "const uint8_t " + name + "_coverage[] = {\n" + bytes_literal(coverage) + "};\n\n";
      table += "    {" + std::to_string(size) + ", " + (bold ? "true" : "false") + ", " +
               std::to_string(face.ascent(size, bold)) + ", " +
               std::to_string(face.descent(size, bold)) + ", " + name + "_glyphs, " + name +
               "_coverage},\n";
      ++count;
    }
  return src + table + "};\n\nconst int32_t KX_font_face_count = " + std::to_string(count) + ";\n";
}
