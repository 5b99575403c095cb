// tessel phrase: the built-in guitar test phrase as a mono file.
#include <cmath>
#include <vector>

#include "KX_Phrase.h"
#include "commands.h"
#include "sound_file.h"

int phrase_command(const Args& args) {
  args.expect_files(1, "OUT");
  const int32_t rate = parse_integer(args.value("rate", "48000"), "--rate", kLowestRate, kHighestRate);
  const double seconds = parse_real(args.value("seconds", std::to_string(KX_Phrase::kSeconds)), "--seconds", 0, 3600);
  const int64_t frames = std::llround(seconds * rate);
  // The length is known up front, so the container can be chosen before a sample is rendered.
  Sound_Writer out(args.files[0], rate, 1, frames);
  KX_Phrase phrase(rate);
  std::vector<float> samples(4096);
  const float* const channels[1] = {samples.data()};
  // left drops by a whole buffer at a time and may end below zero; n is what gets cut to the
  // remainder. 10000 frames go as 4096, 4096 and 1808.
  for (int64_t left = frames; left > 0; left -= static_cast<int64_t>(samples.size())) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(samples.size())));
    phrase.render(samples.data(), n);
    out.write(channels, n);
  }
  out.commit();
  return 0;
}
