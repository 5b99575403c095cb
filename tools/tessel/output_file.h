// A file written under a temporary name beside its destination and renamed there only when
// complete: a failed or interrupted run never leaves a partial file under the asked-for name.
#pragma once

#include <string>

class Output_File {
 public:
  explicit Output_File(const std::string& path);  // creates the temporary file
  ~Output_File();                                 // without commit(): removes it
  Output_File(const Output_File&) = delete;
  Output_File& operator=(const Output_File&) = delete;

  const std::string& path() const { return path_; }
  // The temporary file's descriptor, open until commit() (writers that close what they are
  // given work on a dup() of it).
  int descriptor() const { return fd_; }
  // Closes the temporary file and gives it its name.
  void commit();

  // Interrupting signals remove the temporary file of the output in progress.
  static void remove_on_signals();

 private:
  std::string path_, temporary_;
  int fd_ = -1;
  bool committed_ = false;
};
