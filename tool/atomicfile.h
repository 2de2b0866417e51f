// Where the repaired stream goes. A regular file, or a name that does not exist yet, is written
// as a new file in its folder and put in place only when complete, so a failure or a signal
// never leaves a partial file or harms an existing one. Where the file system allows, the new
// file has no name until then (O_TMPFILE): a new OUTPUT is linked under its name at once, and
// one that replaces a file gets a hidden name that lives only for the instant until it is
// renamed over it, with the signals that can be caught blocked; a SIGKILL in that instant
// leaves the complete new file under that name and the old one whole. Elsewhere the new file
// has a hidden name from the start, removed on failure and on every signal that can be caught.
//
// Which file is replaced, and how links are followed, is linkpolicy's; the new file gets the
// old one's protection (fileprotection); blockwriter writes the bytes.
//
// Standard output ("-", or a name for the same file) and anything else that exists and is not
// a regular file (a FIFO, a terminal, a device) are written straight into: there is nothing to
// replace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blockwriter.h"
#include "fileprotection.h"
#include "repair.h"

namespace tolvek {

class OutputFile final : public FrameOutput {
 public:
  // Opens path, or creates the new file beside the file path names; pace: how fast its bytes
  // come (blockwriter.h). Throws IoError.
  explicit OutputFile(const std::string& path, OutputPace pace = OutputPace::Computed);
  // Removes the new file unless commit() succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const std::uint8_t* data, std::size_t len) override { writer_->write(data, len); }
  // Writes the rest and syncs; puts the new file in place. Throws IoError. Returns what of the
  // replaced file's protection the file system did not take, in words.
  [[nodiscard]] std::vector<std::string> commit();
  // Whether the output is the process's standard output, where the report would go.
  bool isStandardOutput() const { return fd_ == 1; }

 private:
  void openDirect(int fd);
  void createNew();
  void commitDirect();
  // Gives the unnamed file the final name; false when it got a hidden name to rename.
  bool linkIntoPlace();
  // Notes name as the hidden name, for the rename and for the signal handler.
  void noteHiddenName(const std::string& name);

  OutputPace pace_;
  std::string path_;  // the file that is replaced; empty when written straight into
  int fd_ = -1;
  bool syncable_ = false;
  bool unnamed_ = false;                // made with O_TMPFILE
  std::string hiddenName_;              // while the new file has one
  std::optional<Protection> replaced_;  // the file replaced, when there is one
  std::unique_ptr<BlockWriter> writer_;
};

}  // namespace tolvek
