#pragma once
// Where a download is written while it runs, and how it reaches its place in the download folder
// without ever following a link or replacing a file that is there.
//
// The engine writes into a private folder made inside the download folder (mode 0700, a random
// name): no name another program can point elsewhere stands between it and the file. Once the
// file is complete it is moved into the download folder under the first free name
// (download_names.hpp), each candidate claimed with one atomic rename that fails when anything,
// a link included, is at that name. Everything goes through descriptors of the two folders opened
// without following links, so a link swapped in at any moment is never followed.
//
// POSIX only; one object per download, used from one thread.

#include <stdexcept>
#include <string>

namespace velmora::shell {

// A step that failed; what() names it, the folder and the system's reason.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's text for a file error, with "no space left on the disk" for a full disk (and a
// full quota) rather than the terse system text.
std::string file_error_text(int error);

class DownloadSpace {
 public:
  // Opens `folder` (which must exist; it is followed to its real place once, so a download
  // folder that is itself a link still works) and makes the private folder in it. Throws
  // DownloadError: "open the download folder F: ...", "make a private folder in F: ...".
  explicit DownloadSpace(const std::string& folder);
  // Removes the private folder and whatever is still in it.
  ~DownloadSpace();
  DownloadSpace(const DownloadSpace&) = delete;
  DownloadSpace& operator=(const DownloadSpace&) = delete;

  // The download folder, as opened (its real path).
  const std::string& folder() const { return folder_; }
  // Where the engine writes the file `name` (a plain file name) while it runs.
  std::string private_path(const std::string& name) const;

  // Free bytes for the writer, or -1 when the system cannot tell.
  long long free_bytes() const;

  // Moves the finished private file `name` into the download folder under the first free name
  // derived from `name`; returns its absolute path. Throws DownloadError naming the step (no file
  // was written, it is not a plain file, no free name, the move or copy failed).
  std::string place(const std::string& name);

 private:
  std::string folder_;
  std::string private_name_;
  int folder_fd_ = -1;
  int private_fd_ = -1;
};

}  // namespace velmora::shell
