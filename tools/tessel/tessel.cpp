// tessel: the amplifier on the command line. Renders audio files offline, lists the presets
// and parameters, draws the editor, and writes the built-in test phrase.
#include <cstdio>
#include <cstring>
#include <vector>

#include "KX_cfuncs.h"
#include "amplifier.h"
#include "commands.h"
#include "output_file.h"

namespace {

// Kept by hand beside kCommands: an option added to the table has to be described here too. Some
// figures are derived and go stale with their inputs: 1 + 19 + 1 blocks of 512 frames are 10752
// frames, or 0.224 s at 48 kHz, and 4 GiB at 384000 bytes a second last about 11185 s, or 3 h 6
// min.
const char kHelp[] = R"(usage: tessel COMMAND [ARGUMENTS]   (options may come before or after file names)

tessel render IN OUT [OPTIONS]
    Runs the first channel of IN (any file libsndfile reads: WAV, FLAC, AIFF, OGG, ...) through
    the amplifier at IN's sample rate (22050 to 192000 Hz), as a host does, and writes a
    stereo file of that rate.
    OUT's extension gives its format: .wav (also no extension) or .aiff as 32-bit float,
    which keeps levels above full scale; .flac as 24-bit PCM and .ogg as Vorbis, clipped.
    A .wav beyond 4 GiB (about 3 h 6 min of stereo at 48 kHz) is written as RF64; an .aiff
    cannot hold that much and is refused before the render begins.
    OUT appears only when complete. Prints one line: length, peak and RMS of each channel
    (dBFS), time taken and times real time.
  --preset N|NAME|FILE.zorv  factory preset by number (0 to 14) or name (see tessel presets),
                             or a preset file; default 0, "Clean"
  --set PARAM=VALUE          after the preset, sets one parameter (repeatable, in order).
                             PARAM is a name from tessel params or its number; "Knee" and
                             "Output" name two parameters each, so give those by number:
                             --set 42=-3 (the final output), --set "Split frequency=800".
                             VALUE lies within the parameter's range; a switch takes its
                             state's text (On, Off, Yes, No, LF, HF) or 0 or 1
  --channel K                the input channel to use, from 1 (default 1)
  --block N                  frames per call, as a host's buffer (default 512)
  --tail SECONDS             renders past the input's end for the reverberation (default 2)
  --no-fade                  skips the start-up fade: a host hears a preset load as one
                             block fading out, 19 silent blocks and one fading in (0.22 s at
                             48 kHz in 512-frame blocks); for re-amping, where the output
                             must line up with the input from its first sample, skip it.
                             The stages the preset switches then settle on a silent block
                             first, and the output does not depend on --block

tessel presets               lists the 15 factory presets
tessel params                lists the 45 parameters: number, name, kind, range, unit and
                             the value at start-up (factory preset 0)
tessel snapshot OUT.png [--preset ...] [--set ...]
                             draws the editor as it looks after loading the preset
tessel phrase OUT [--rate R] [--seconds S]
                             writes the built-in guitar test phrase (mono, default 48000 Hz
                             and 20 s; the same samples on every machine)

tessel live [OPTIONS]
    Plays the amplifier live, as the Windows program does: one instance on the first input,
    its editor beside the gate panel in one window, instances added, chosen, moved to other
    inputs and deleted from the menu bar (Audio, Channel, Help). It plays through a JACK
    server (jackd, or PipeWire's JACK) when one answers, else through ALSA's default device.
    Ends on Ctrl-C or when the window closes (exit 0), or when the audio server goes away.
  --preset N|NAME|FILE.zorv  the first instance's preset, as for render
  --jack                     plays through JACK only
  --alsa DEVICE              plays through this ALSA device (hw:1, default, ...); the Audio
                             menu lists the others
  --rate R                   ALSA: the mode of this rate; JACK: must be the server's
  --period N                 ALSA: frames per period (default 10 ms); JACK: must be the
                             server's (jackd -p N, or PIPEWIRE_QUANTUM=N/RATE)
  --inputs N                 JACK: input ports in_1 .. in_N to choose from (default 2)
  --input K                  the first instance's input, from 1 (default 1)
  --no-connect               JACK: connects no port (by default in_K to the K-th capture
                             port and out_1, out_2 to the first two playback ports)

Exit status: 0 done, 1 failed (one line on standard error says why), 2 bad command line.
)";

// A row of the dispatch table: name is compared with argv[1], options tells Args what the command
// accepts, and what the function returns becomes the exit status.
struct Command {
  const char* name;
  int (*run)(const Args&);
  // The flag beside a name says whether the option takes a value: true for preset, false for
  // no-fade.
  std::vector<Option_Spec> options;
};

// Has to stand above kCommands, which copies it while being initialized: within one source file
// such objects are set up in order of definition. The render row spells out its own list, so an
// option added here reaches snapshot alone.
const std::vector<Option_Spec> kAmpOptions = {{"preset", true}, {"set", true}};

// run() compares names exactly, case included, and takes the first match. A new command needs a
// row here and a function that returns 0 when done and throws Failure or Usage_Failure otherwise.
const Command kCommands[] = {
    {"render", &render_command,
     {{"preset", true}, {"set", true}, {"channel", true}, {"block", true}, {"tail", true}, {"no-fade", false}}},
    {"presets", &presets_command, {}},
    {"params", &params_command, {}},
    {"snapshot", &snapshot_command, kAmpOptions},
    {"phrase", &phrase_command, {{"rate", true}, {"seconds", true}}},
    {"live", &live_command,
     {{"preset", true}, {"jack", false}, {"alsa", true}, {"rate", true}, {"period", true}, {"inputs", true},
      {"input", true}, {"no-connect", false}}},
};

// Finds the command and passes its exit status on. An unknown name is thrown as Usage_Failure,
// which main() turns into one line on standard error and status 2.
int run(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    // Help that was asked for is a result, so it goes to standard output with status 0; a bare
    // tessel is a bad command line, so the same text goes to standard error with status 2.
    std::fputs(kHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    // Looked for before Args parses anything, so a mistake elsewhere on the line does not hide the
    // help. It wins even in the place of an option's value, as in tessel render --preset --help.
    for (int i = 2; i < argc; ++i)
      if (std::strcmp(argv[i], "--help") == 0) return std::fputs(kHelp, stdout), 0;
    // The 2 skips the program's and the command's names. The temporary Args lives until the
    // command returns, so the reference it receives stays valid throughout.
    return command.run(Args(argc, argv, 2, command.options));
  }
  throw Usage_Failure(std::string("unknown command \"") + argv[1] + "\" (tessel --help lists them)");
}

}  // namespace

// The set-up steps come before run() because commands depend on them: render and snapshot ask
// reported_errors() before they commit, and the signal handlers must be in place before an
// Output_File creates its temporary file.
int main(int argc, char** argv) {
  KX_initall();
  install_error_sink();
  Output_File::remove_on_signals();
  // Catching the failures here also unwinds the stack, so the destructor of an uncommitted
  // Output_File removes its temporary file before the process exits.
  try {
    return run(argc, argv);
  } catch (const Usage_Failure& e) {
    std::fprintf(stderr, "tessel: %s\n", e.what());
    return 2;
  } catch (const Failure& e) {
    std::fprintf(stderr, "tessel: %s\n", e.what());
    return 1;
  }
}
