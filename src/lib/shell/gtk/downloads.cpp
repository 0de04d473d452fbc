#include "shell/gtk/downloads.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "shell/download_names.hpp"

namespace velmora::shell {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

std::string in_folder(const std::string& folder, const std::string& name) {
  gchar* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

}  // namespace

// A download of the page's, from its start to its one report ("failed" comes before "finished").
struct PageDownloads::Download {
  std::unique_ptr<WebKitDownload, GObjectUnref> download;
  std::string name;         // exactly as the page suggested it
  std::string destination;  // once chosen: kept free for this download until it ends
  bool reported = false;
};

PageDownloads::PageDownloads(Core& core) : core_(core) {}

PageDownloads::~PageDownloads() { stop(); }

// Whether something is at `path` (a dangling link too), or a download under way is to go there.
bool PageDownloads::taken(const std::string& path) const {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 || errno != ENOENT) return true;
  for (const auto& [download, d] : downloads_)
    if (!d->reported && d->destination == path) return true;
  return false;
}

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
  const auto folder =
      download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    const int error = errno;
    self.abandon(d, "create the download folder " + folder + ": " + g_strerror(error));
    return TRUE;
  }
  const auto safe = safe_file_name(d.name);
  const auto name =
      free_file_name(safe, [&](const std::string& n) { return self.taken(in_folder(folder, n)); });
  if (!name) {
    self.abandon(d, "find a free name for " + safe + " in " + folder);
    return TRUE;
  }
  d.destination = in_folder(folder, *name);
  // A file that appears there meanwhile fails the download rather than being replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, d.destination.c_str());
  return TRUE;
}

void PageDownloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto& self = *static_cast<PageDownloads*>(data);
  const auto found = self.downloads_.find(download);
  if (found == self.downloads_.end()) return;
  auto& d = *found->second;
  const auto& target = !d.destination.empty() ? d.destination : d.name;
  self.report(d, "error",
              "save " + target + ": " + (error ? error->message : std::string("unknown failure")));
}

void PageDownloads::on_finished(WebKitDownload* download, gpointer data) {
  auto& self = *static_cast<PageDownloads*>(data);
  const auto found = self.downloads_.find(download);
  if (found == self.downloads_.end()) return;
  auto& d = *found->second;
  if (d.destination.empty())
    self.report(d, "error", "save " + d.name + ": no destination was chosen");
  else
    self.report(d, "path", d.destination);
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

// A download still under way when the window goes is stopped; its partial file is removed.
void PageDownloads::stop() {
  for (auto& [download, d] : downloads_) {
    g_signal_handlers_disconnect_by_data(download, this);
    webkit_download_cancel(download);
  }
  downloads_.clear();
}

}  // namespace velmora::shell
