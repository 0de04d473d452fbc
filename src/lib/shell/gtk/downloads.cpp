#include "shell/gtk/downloads.hpp"

#include <cerrno>
#include <cstdint>

#include "shell/download_files.hpp"
#include "shell/download_names.hpp"

namespace velmora::shell {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

// A download of the page's, from its start to its one report ("failed" comes before "finished").
struct PageDownloads::Download {
  std::unique_ptr<WebKitDownload, GObjectUnref> download;
  std::string name;  // exactly as the page suggested it
  std::string file;  // the plain file name it is written under
  // Where the engine writes it; gone (with whatever it holds) once the download has ended.
  std::unique_ptr<DownloadSpace> space;
  std::uint64_t size = 0;  // as the response announced it; 0 when unknown
  bool reported = false;
};

// Whether the folder has room for the whole file, as far as the system can tell.
bool PageDownloads::fits(const Download& d) {
  const auto free = d.space->free_bytes();
  return free != 0 && (free < 0 || d.size == 0 || static_cast<std::uint64_t>(free) >= d.size);
}

PageDownloads::PageDownloads(Core& core) : core_(core) {}

PageDownloads::~PageDownloads() { stop(); }

void PageDownloads::report(Download& d, const char* outcome, std::string value) {
  if (d.reported) return;
  d.reported = true;
  core_.emit("download-done", {{"name", d.name}, {outcome, std::move(value)}});
}

// Reports why the download cannot be saved and stops it; the engine's "failed" that follows is
// not reported again.
void PageDownloads::abandon(Download& d, std::string reason) {
  report(d, "error", std::move(reason));
  webkit_download_cancel(d.download.get());
}

gboolean PageDownloads::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                              gpointer data) {
  auto& self = *static_cast<PageDownloads*>(data);
  const auto found = self.downloads_.find(download);
  if (found == self.downloads_.end()) return FALSE;
  auto& d = *found->second;
  d.name = suggested ? suggested : "";
  d.file = safe_file_name(d.name);
  const auto folder =
      download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    const int error = errno;
    self.abandon(d, "create the download folder " + folder + ": " + g_strerror(error));
    return TRUE;
  }
  try {
    d.space = std::make_unique<DownloadSpace>(folder);
  } catch (const DownloadError& e) {
    self.abandon(d, e.what());
    return TRUE;
  }
  // A file that cannot fit is refused before a byte is written.
  auto* response = webkit_download_get_response(download);
  d.size = response ? webkit_uri_response_get_content_length(response) : 0;
  if (!fits(d)) {
    self.abandon(d, "save " + d.file + " in " + d.space->folder() + ": " + file_error_text(ENOSPC));
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, d.space->private_path(d.file).c_str());
  return TRUE;
}

void PageDownloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto& self = *static_cast<PageDownloads*>(data);
  const auto found = self.downloads_.find(download);
  if (found == self.downloads_.end()) return;
  auto& d = *found->second;
  std::string reason = error ? error->message : "unknown failure";
  // The engine tells a write that failed for want of space as a cancelled load (and has removed
  // the part it wrote): the room left in the folder says what really happened.
  if (d.space && !fits(d)) reason = file_error_text(ENOSPC);
  const auto target = d.space ? d.file + " in " + d.space->folder() : d.name;
  self.report(d, "error", "save " + target + ": " + reason);
  d.space.reset();
}

void PageDownloads::on_finished(WebKitDownload* download, gpointer data) {
  auto& self = *static_cast<PageDownloads*>(data);
  const auto found = self.downloads_.find(download);
  if (found == self.downloads_.end()) return;
  auto& d = *found->second;
  if (!d.space) {
    self.report(d, "error", "save " + d.name + ": no destination was chosen");
  } else if (!d.reported) {
    try {
      self.report(d, "path", d.space->place(d.file));
    } catch (const DownloadError& e) {
      self.report(d, "error", e.what());
    }
  }
  self.downloads_.erase(found);  // the engine holds the download until this signal has run
}

void PageDownloads::take(WebKitDownload* download, WebKitWebView* view) {
  auto* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!view || webkit_download_get_web_view(download) != view || !uri ||
      !is_app_blob(uri, kAppOrigin) || !page || !is_app_origin(page, kAppOrigin)) {
    webkit_download_cancel(download);
    return;
  }
  auto held = std::make_unique<Download>();
  held->download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
  downloads_.emplace(download, std::move(held));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
}

// A download still under way when the window goes is stopped, and its private folder removed
// with whatever part of the file was written.
void PageDownloads::stop() {
  for (auto& [download, d] : downloads_) {
    g_signal_handlers_disconnect_by_data(download, this);
    webkit_download_cancel(download);
  }
  downloads_.clear();
}

}  // namespace velmora::shell
