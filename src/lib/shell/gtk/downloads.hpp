#pragma once
// Files out of the window: the page's own downloads.
//
// The page saves a file by clicking an <a download=NAME> of a blob: URL it made. That navigation
// becomes a download (never a document), written in a private folder inside the user's download
// folder and moved from there to a free name (download_files.hpp), and the page hears once what
// became of it: "download-done" {name, path} or {name, error}, name being the one it suggested.
// Whatever the outcome, no partly written file and no private folder stays behind.
//
// Main thread only, like the rest of the backend.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "shell/core.hpp"

namespace velmora::shell {

class PageDownloads {
 public:
  explicit PageDownloads(Core& core);
  ~PageDownloads();
  PageDownloads(const PageDownloads&) = delete;
  PageDownloads& operator=(const PageDownloads&) = delete;

  // A download the engine started: taken when it comes from `view`'s own page and fetches one of
  // its blob: URLs; anything else is cancelled before a byte is written.
  void take(WebKitDownload* download, WebKitWebView* view);

  // The window is gone: every download still under way is stopped without a report.
  void stop();

 private:
  struct Download;

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);

  static bool fits(const Download& d);
  void report(Download& d, const char* outcome, std::string value);
  void abandon(Download& d, std::string reason);

  Core& core_;
  std::unordered_map<WebKitDownload*, std::unique_ptr<Download>> downloads_;
};

}  // namespace velmora::shell
