// The two artwork formats: "KXIF" pictures and "KXVF" film strips with their tile
// dictionary, and the files that link a catalogue into a module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A picture's pixels as the toolkit stores them: blue, green, red, alpha, rows top-down.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

std::vector<uint8_t> encode_picture(const Image& image);
// Every frame must have the same size; each distinct 4 x 4 tile is stored once, in order of
// first use, so every stored tile is referenced.
std::vector<uint8_t> encode_strip(const std::vector<Image>& frames);

struct Resource {
  std::string name;  // lower case, as commands name it
  std::vector<uint8_t> bytes;
};

// Writes <dir>/data/<name>.bin for each resource, the resource script catalogue.rc, the
// portable table's data (catalogue_data.cpp) and its row list (catalogue.h). Files whose
// content did not change are left alone.
void write_catalogue(const std::string& dir, const std::vector<Resource>& resources);
// Writes a file only when its content differs from what is there.
void write_if_changed(const std::string& path, const std::string& content);
