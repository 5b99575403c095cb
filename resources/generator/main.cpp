// Build step: draws the artwork, writes the factory presets and the built-in font.
//   tessel_resources <output dir> <regular font file> <bold font file> <preset table file>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "Art.h"
#include "Font.h"
#include "Presets.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <output dir> <regular font> <bold font> <preset table>\n", argv[0]);
    return 2;
  }
  try {
    Type_Face face(argv[2], argv[3]);
    std::vector<Resource> all = draw_artwork(face);
    for (Resource& r : factory_presets(argv[4])) all.push_back(std::move(r));
    write_catalogue(argv[1], all);
    write_if_changed((std::filesystem::path(argv[1]) / "font.cpp").string(), font_source(face));
    // Touched on every run: the resource scripts that name the files depend on it.
    size_t bytes = 0;
    for (const Resource& r : all) bytes += r.bytes.size();
    std::FILE* stamp = std::fopen((std::filesystem::path(argv[1]) / "catalogue.stamp").string().c_str(), "w");
    if (!stamp) throw std::runtime_error("cannot write the stamp");
    std::fprintf(stamp, "%zu resources, %zu bytes\n", all.size(), bytes);
    std::fclose(stamp);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
