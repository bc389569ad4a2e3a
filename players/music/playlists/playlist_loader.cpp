/*
 * Keeps a process-wide list of play-list loaders and uses it to turn a path into a list of
 * entries. LoadPlayList decides whether the path has to be downloaded, picks a loader by
 * extension, and gives the caller an empty list when the loader yields nothing. A download goes
 * through a size-capped stream while a second thread watches the total time. The local copy is
 * then read like a file from disk, its entries are filtered by scheme, and the copy is deleted.
 * The registry and the download limits live in function-local statics, so loaders must be
 * registered before a path can be recognised or read.
 */
#include "players/music/playlists/playlist_loader.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/objects/intf_object.h"
#include "foundation/objects/item_list.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::playlists::TDownloadLimits;
using solvan::text::SameText;

namespace {

// Built at the first call, so it exists even for a registration made while other static objects
// are being constructed.
std::vector<TLoaderInfo>& Registry() {
  static std::vector<TLoaderInfo> registry;
  return registry;
}

TDownloadLimits& Limits() {
  static TDownloadLimits limits;
  return limits;
}

bool StartsWithText(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

// Gives an empty string when the item holds no "file" value; IsPlayListFile and IsNetworkAddress
// both answer false to that.
std::string FileOf(ISolvanItem* item) {
  Variant value;
  OleCheck(item->get_Values(Variant("file"), &value));
  if (value.IsEmpty() || value.IsNull()) return {};
  return VariantToString(value);
}

// A file that takes at most a given number of bytes: a write past it fails,
// which stops the download.
class TCappedFileBuf : public std::streambuf {
 public:
  TCappedFileBuf(std::FILE* file, int64_t max_bytes) : file_(file), left_(max_bytes) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    // All or nothing: a block that does not fit is refused whole, not cut. With a limit of 262144
    // and writes of 16384 bytes, sixteen succeed and the seventeenth returns 0.
    if (n > left_) return 0;
    const std::streamsize written = static_cast<std::streamsize>(std::fwrite(data, 1, static_cast<size_t>(n), file_));
    left_ -= written;
    return written;
  }
  int_type overflow(int_type c) override {
    // An eof argument carries no character, so success is reported without using up any of the
    // limit.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    // No put area is ever set, so single characters arrive here one by one and count against the
    // same limit as blocks.
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::FILE* file_;
  std::streamsize left_;
};

// Cancels a download when its whole time is up.
class TDeadline {
 public:
  TDeadline(std::shared_ptr<TCancelHandle> cancel, int total_ms)
      : thread_([this, cancel, total_ms] {
          std::unique_lock<std::mutex> lock(m_);
          // The predicate covers an early finish and spurious wake-ups: wait_for returns false
          // only if the time has run out with done_ still unset. The lambda holds its own
          // shared_ptr, which keeps the handle alive for Set.
          if (!cv_.wait_for(lock, std::chrono::milliseconds(total_ms), [this] { return done_; })) cancel->Set();
        }) {}
  ~TDeadline() {
    {
      // Setting done_ under the lock keeps the change from falling between the waiter's test and
      // its sleep, where the notification would be lost and the join would last until the
      // time-out.
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  // Must stay the last member: the thread starts during construction and uses m_, cv_ and done_ at
  // once, so they have to be initialised before it.
  std::thread thread_;
};

// Downloads url into file, replacing an older file of that name.
void DownloadPlayList(const std::string& url, const std::string& file) {
  std::error_code ec;
  // Errors are not raised here; a folder that could not be made shows up when fopen fails below.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::filesystem::remove(file, ec);
  // The deleter closes the file on every way out, exceptions included, but drops the result of
  // fclose. That is why the buffered bytes are flushed and checked explicitly at the end.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!out) throw std::runtime_error("cannot create " + file);
  const TDownloadLimits limits = Limits();
  TCappedFileBuf buffer(out.get(), limits.MaxBytes);
  std::ostream target(&buffer);
  TDownloadRequest request;
  request.Url = url;
  request.TimeoutMs = 5000;
  request.Cancel = std::make_shared<TCancelHandle>();
  // Declared after the file, buffer and stream, so it is destroyed first: the watching thread is
  // joined before they go, also when DownloadUrl throws.
  TDeadline deadline(request.Cancel, limits.TotalMs);
  DownloadUrl(request, &target);
  if (std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + file);
}

// A downloaded list chooses what plays: only network addresses stay.
void KeepNetworkEntries(ISolvanItemList* list) {
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  for (int32_t i = count - 1; i >= 0; --i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(list->get_Items(i, entry.put()));
    if (!entry || !solvan::playlists::IsNetworkAddress(FileOf(entry.get()))) OleCheck(list->Delete(i));
  }
}

bool IsEmptyList(ISolvanItemList* list) {
  if (list == nullptr) return true;
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  return count == 0;
}

}  // namespace

void RegisterPlayListLoader(const std::string& key, ComPtr<IPlayListLoader> loader) {
  Registry().push_back(TLoaderInfo{key, std::move(loader)});
}

bool IsPlayListFile(const std::string& path) {
  const std::string ext = GetFileExtNoDot(path);
  // Without this test, a loader registered under an empty key would claim every file that has no
  // extension.
  if (ext.empty()) return false;
  for (const TLoaderInfo& info : Registry())
    if (SameText(info.Key, ext)) return true;
  return false;
}

ComPtr<IPlayListLoader> FindPlayListLoader(const std::string& key) {
  for (const TLoaderInfo& info : Registry())
    if (SameText(info.Key, key)) return info.Loader;
  return nullptr;
}

bool IsPlayListItem(ISolvanItem* item) { return item != nullptr && IsPlayListFile(FileOf(item)); }

// Appends to what masks already holds; the vector is not cleared.
void GetPlayListMasks(std::vector<std::string>& masks) {
  for (const TLoaderInfo& info : Registry()) masks.push_back("*." + info.Key);
}

void LoadPlayList(ISolvanItem* source, const std::string& path, const std::string& hint,
                  ComPtr<ISolvanItemList>& list) {
  // Drops whatever the caller passed in, so a loader that sets nothing cannot leave an old list
  // looking like the result.
  list = nullptr;
  std::string in_use = path;
  // Stays empty unless a download succeeds, and so doubles as the flag for the filtering and
  // removal below.
  std::string downloaded;
  // The colon matters: "https:" differs at the fifth character, so such a path is not downloaded
  // but handed to the loader as it is.
  if (StartsWithText(path, "http:")) {
    const std::string hinted = path + hint;
    const std::string* named = IsPlayListFile(hinted) ? &hinted : IsPlayListFile(path) ? &path : nullptr;
    if (named != nullptr) {
      // The extension is a registered key, so the name stays inside the data folder.
      const std::string local = GetDataFolder() + "http-playlist." + GetFileExtNoDot(*named);
      // Only the download is inside the try, so a loader's own error is not reworded. The cause,
      // such as a size limit or a time-out, is replaced by one message.
      try {
        DownloadPlayList(path, local);
      } catch (const std::exception&) {
        throw std::runtime_error("Error downloading playlist from " + path);
      }
      in_use = downloaded = local;
    }
  }
  // Taken from the local name after a download, so an extension that came from the hint also
  // selects the loader.
  const std::string key = GetFileExtNoDot(in_use);
  // A smart list runs its filter on the user's library: never at a web page's word.
  const bool refused = !downloaded.empty() && SameText(key, "smart-playlist");
  if (ComPtr<IPlayListLoader> loader = refused ? nullptr : FindPlayListLoader(key)) loader->Load(source, in_use, list);
  // Covers a refused key, an unknown key and a loader that set no list. It has to come before the
  // filtering, which dereferences the list.
  if (IsEmptyList(list.get())) list = TSolvanItemList::Create();
  if (!downloaded.empty()) {
    KeepNetworkEntries(list.get());
    std::error_code ec;
    std::filesystem::remove(downloaded, ec);
  }
}

namespace solvan::playlists {

void ClearPlayListLoaders() { Registry().clear(); }

// Refers to the live registry: a later registration may reallocate it and invalidate references to
// its elements.
const std::vector<TLoaderInfo>& PlayListLoaders() { return Registry(); }

void SetDownloadLimitsForTesting(const TDownloadLimits& limits) { Limits() = limits; }

bool IsNetworkAddress(const std::string& file) {
  static const std::string_view kSchemes[] = {"http://", "https://", "mms://", "mmsh://", "rtsp://"};
  for (std::string_view scheme : kSchemes)
    if (StartsWithText(file, scheme)) return true;
  return false;
}

}  // namespace solvan::playlists
