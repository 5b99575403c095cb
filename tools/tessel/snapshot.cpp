// tessel snapshot: the editor as it looks after loading a preset, drawn off screen, as PNG.
#include <unistd.h>

#include <cstdio>

#include "KX/Win/Offscreen.h"
#include "amplifier.h"
#include "commands.h"
#include "output_file.h"
#include "png_writer.h"

namespace {

// The picture as a PNG file that appears under its name only when complete.
void write_png_file(const KX_Picture& picture, const std::string& path) {
  Output_File output(path);
  std::FILE* file = fdopen(dup(output.descriptor()), "wb");
  if (!file) throw Failure("cannot write " + path);
  const std::string problem = write_png(picture, file);
  if (std::fclose(file) != 0 || !problem.empty())
    throw Failure("cannot write " + path + (problem.empty() ? "" : ": " + problem));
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
  app.detachEditor();
  if (reported_errors()) throw Failure("the editor reported an error");
  write_png_file(window.screen, args.files[0]);
  return 0;
}
