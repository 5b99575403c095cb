// tessel snapshot: the editor as it looks after loading a preset, drawn off screen, as PNG.
#include <png.h>
#include <unistd.h>

#include <cstdio>

#include "KX/Win/Offscreen.h"
#include "amplifier.h"
#include "commands.h"
#include "output_file.h"

namespace {

void write_png(const KX_Picture& picture, const std::string& path) {
  Output_File output(path);
  // fclose closes only this duplicate, leaving the original descriptor open for commit().
  std::FILE* file = fdopen(dup(output.descriptor()), "wb");
  if (!file) throw Failure("cannot write " + path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_BGRA;  // the pixels' own memory order
  // The stride is four bytes per pixel with no padding between rows.
  const bool written = png_image_write_to_stdio(&image, file, 0, picture.pixels, picture.width * 4, nullptr) != 0;
  // fclose comes first in the condition so that it runs even after a failed write; it also flushes
  // the buffer, where a late write error can appear.
  if (std::fclose(file) != 0 || !written) throw Failure("cannot write " + path + (written ? "" : std::string(": ") + image.message));
  output.commit();
}

}  // namespace

int snapshot_command(const Args& args) {
  args.expect_files(1, "OUT.png");
  Amplifier amp(48000);
  amp.set_up(args);
  KX_Application& app = amp.app();
  KX_Win_Offscreen window(app.editorWidth, app.editorHeight);
  app.attachEditor(static_cast<KX_Win*>(&window));
  window.redraw_all();
  // The window is destroyed before amp at the end of the function, so the editor has to let go of
  // it here.
  app.detachEditor();
  if (reported_errors()) throw Failure("the editor reported an error");
  // The output is created only once the drawing has raised no error.
  write_png(window.screen, args.files[0]);
  return 0;
}
