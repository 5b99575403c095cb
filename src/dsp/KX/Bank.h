// A bank of band-passes: a run of blocks in which each band-pass reads the same input into the
// same output and a Koef weights that output into one sum (out = mode(out, band * k)), band
// after band, as a speaker model builds its response. Each band's recursion waits on its last
// output; run one band after the other the processor sits idle most of the time. The bank
// runs the bands side by side instead, a band in each lane of a vector, with the same
// arithmetic: every buffer and every band's state come out as the blocks leave them one by one.
// It takes the bands' plain steps only: a band that rings down, or whose quiet count could
// reach that within the run, leaves the bands to run alone.
#pragma once

#include "KX/Elementary.h"
#include "KX/Filter.h"

class KX_Bank {
 public:
  static constexpr int32_t kMaxBands = 24;  // three words of eight lanes

  // Runs the bank that `first` leads, when the blocks after it form one of two bands or more
  // (each steadily on, its buffers settled, the counts alike), and marks the others done.
  // False, having done nothing, when they do not.
  static bool run(KX_Effect_Bapass* first);

 private:
  KX_Effect_Bapass* bands[kMaxBands];
  KX_Effect_Koef* weights[kMaxBands];
  int32_t count = 0;
  int32_t n;  // the samples of the first band's run

  // Gathers the bands that follow `first` in its soundpipe.
  explicit KX_Bank(KX_Effect_Bapass* first);
  // Whether a band-pass works like the first, and whether a Koef weighs the last band.
  bool joins(const KX_Effect_Bapass* b) const;
  bool weighs(const KX_Effect_Koef* w) const;
  // Whether the weights' counts are the bands' n (the bands share their buffers).
  bool counts_alike() const;
  // Whether a band takes only plain steps over n samples: it does not ring down and cannot
  // start to.
  bool plain(const KX_Effect_Bapass* b) const;
  // Each band's quiet samples in a row after the run over `in`, whose predecessors are x1, x2.
  void count_quiet(const int32_t* in, int32_t n, int32_t x1, int32_t x2);
  int32_t lane(int32_t band) const;
  void process();
};
