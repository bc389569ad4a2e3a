// The CD information service: names audio CDs by asking a CDDB server over
// HTTP, first which discs match a disc's identification text, then the
// details of one match. Answers go to the plug-in that asked, and every
// reply can be kept in a cache folder of the data folder.
//
// Threading: everything runs on the user-interface thread inside message
// delivery; the transfers run on the shared downloader's threads, whose
// completions come back on that thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "foundation/net/multi_downloader.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/discs.h"
#include "media/disc_info/cddb_reply.h"
#include "platform/com/com_server.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::PluginBase;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::text::Trim;

namespace {

// The names are the keys that the code below passes to Settings(), so both must change together.
// The URL and the timeout are read when a lookup starts, and "cache" is read again when its reply
// is to be stored.
const PropertyTable kProperties{
    {"freedb-url", "freedb URL", "string", Variant("http://gnudb.gnudb.org/~cddb/cddb.cgi"),
     "Enter the URL to a freedb server that supports HTTP", true},
    {"timeout", "Timeout (seconds)", "int", Variant(int32_t{10}),
     "Specify the timeout (in seconds) after which communications with freedb fail"},
    {"cache", "Cache responses", "bool", Variant(true),
     "Set to true if you would like the plug-in to locally cache cd information."},
};

// A memory stream that goes bad past the size limit, which stops the
// transfer as a failed one.
class TReplyBuffer : public std::streambuf {
 public:
  // The reference is valid only while the buffer lives, and further writes change the text behind
  // it.
  const std::string& Text() const { return text_; }

 protected:
  // The buffer sets up no put area, so single characters arrive here one at a time. An eof
  // argument means there is nothing to store, and not_eof reports that as success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Returning eof makes the owning ostream set its bad state.
    if (text_.size() >= solvan::cddb::kMaxReplyBytes) return traits_type::eof();
    text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // This cannot wrap below zero, because neither write path lets text_ grow past the limit.
    const size_t room = solvan::cddb::kMaxReplyBytes - text_.size();
    const size_t take = std::min(room, static_cast<size_t>(n));
    text_.append(s, take);
    // A count below n is the failure signal: with room for 10 bytes and 25 offered, 10 are kept
    // and 10 returned, and ostream::write then sets badbit.
    return static_cast<std::streamsize>(take);
  }

 private:
  std::string text_;
};

// The stream handed to the downloader, and the type the completion handler casts back to in order
// to reach the text. The base class receives the address of buffer_ before that member is
// constructed, which works because the ostream constructor only stores the pointer.
class TReplyStream : public std::ostream {
 public:
  TReplyStream() : std::ostream(&buffer_) {}
  const std::string& Text() const { return buffer_.Text(); }

 private:
  TReplyBuffer buffer_;
};

// Owns one file descriptor and closes it on every way out of a scope. A negative value stands for
// a failed open and is not closed. Copying is disabled because two owners would close the same
// descriptor twice.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

void PutText(ISolvanMessage* message, const std::string& name, const std::string& text) {
  OleCheck(message->put_Values(Variant(name), Variant(text)));
}

// Takes the two request subjects, answers from the cache where it can and otherwise starts a
// download. Both ways meet in LookupCompleted, which picks the answer by the request's subject and
// sends it to the asker's handle. What belongs to a request travels in its item and not in
// members, so lookups under way at the same time do not mix.
class TCDInfo final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TCDInfo() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TCDInfo;
    // The table is static and shared by all instances, so its handlers capture nothing, which lets
    // them be plain function pointers, and they get the object as an argument.
    static const SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
        {"plugin.loaded", [](Self& self, ISolvanMessage*) { self.Start(); }},
        {"plugin.closing", [](Self& self, ISolvanMessage*) { self.downloader_.reset(); }},
        {"cdinfo.query", [](Self& self, ISolvanMessage* m) { self.Query(m); }},
        {"cdinfo.get-details", [](Self& self, ISolvanMessage* m) { self.GetDetails(m); }},
    };
    // The result is false for handled subjects too.
    kSubjects.Dispatch(FoldedSubject(message), *this, message);
    return false;
  }

 private:
  void Start() {
    // The handlers must be in place before the first Download call. They hold a plain this
    // pointer, so the downloader must not call them once the object is gone; plugin.closing resets
    // it.
    downloader_ = std::make_unique<TMultiDownloader>();
    downloader_->OnError = [this](TMultiDownloader&, ISolvanItem* item, const std::string& error) {
      LookupFailed(item, error);
    };
    downloader_->OnComplete = [this](TMultiDownloader&, ISolvanItem* item, int, std::shared_ptr<std::ostream> stream) {
      // The downloader returns the stream under its base type; the cast recovers the TReplyStream
      // that StartLookup created. Text() is read while the shared pointer still keeps the stream
      // alive.
      auto reply = std::dynamic_pointer_cast<TReplyStream>(stream);
      if (reply) LookupCompleted(item, reply->Text(), false);
    };
    OleCheck(System()->AddSubjectMask("cdinfo.*"));
    std::string folder;
    OleCheck(System()->GetDataFolder("freedb", &folder));
    std::error_code ignored;
    // A failure here does not stop the plug-in: without the folder, ReadCache and WriteCache
    // cannot open it, and lookups go to the network.
    std::filesystem::create_directories(folder, ignored);
    // An empty folder name stays empty. Adding the slash would turn it into the root folder,
    // whereas opening an empty path simply fails.
    cache_folder_ = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  }

  bool CacheOn() const { return Settings().Bool("cache"); }

  void Query(ISolvanMessage* message) {
    // Trimmed in the same way as in QueryAnswer, so that the key looked up here equals the key the
    // reply was stored under.
    const std::string text = Trim(TextValue(message, "cddb-query"));
    // Text that is no valid key is still sent to the server; it just never becomes a file name.
    if (solvan::cddb::IsQueryKey(text) && ReplyFromCache(text, message)) return;
    StartLookup(solvan::cddb::QueryUrl(Settings().Text("freedb-url"), text), message);
  }

  void GetDetails(ISolvanMessage* message) {
    const std::string category = TextValue(message, "category"), discid = TextValue(message, "discid");
    // The key has the form "rock.7a0a6b09" and must match the one DetailsAnswer writes. The dot
    // also keeps it apart from query keys, which cannot contain one.
    if (solvan::cddb::IsDetailsKey(category, discid) && ReplyFromCache(category + "." + discid, message)) return;
    StartLookup(solvan::cddb::ReadUrl(Settings().Text("freedb-url"), category, discid), message);
  }

  // Copies the request's values into a new item, which goes along with the download and comes back
  // in its callbacks. The answer is then built from the item, with no need to hold on to the
  // message.
  ComPtr<ISolvanItem> RequestItem(ISolvanMessage* message) {
    ComPtr<ISolvanItem> item;
    OleCheck(System()->NewItem(item.put()));
    int32_t count = 0;
    OleCheck(message->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      Variant value;
      OleCheck(message->get_Names(i, &name));
      OleCheck(message->get_Values(Variant(name), &value));
      Put(item.get(), name, value);
    }
    std::string subject;
    int32_t source = 0;
    OleCheck(message->get_Subject(&subject));
    OleCheck(message->get_SourceHandle(&source));
    // Written after the copy loop, so that the message's real subject and sender take the place of
    // values that happen to have these names. The answer's kind and its receiver depend on them.
    Put(item.get(), "subject", Variant(subject));
    Put(item.get(), "source-handle", Variant(source));
    return item;
  }

  // The cache folder's file of that name, never through a link; nothing
  // when it is missing, not a plain file or too large for a reply.
  std::optional<std::string> ReadCache(const std::string& key) const {
    // The file is opened relative to this descriptor, so the folder path is resolved once.
    TFd folder(open(cache_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. O_NONBLOCK keeps it from
    // waiting on a named pipe without a writer, which the regular-file test below then turns away.
    TFd file(openat(folder.get(), key.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // fstat asks about the open descriptor and not the path, so the checks apply to the very file
    // that is read. The size limit is tested before that much memory is taken.
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > solvan::cddb::kMaxReplyBytes)
      return std::nullopt;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // read may deliver less than asked, so the loop goes on from the bytes already there. An end
    // of file before the expected size gives nothing, as the rest of text would still be zero
    // bytes.
    while (got < text.size()) {
      const ssize_t n = read(file.get(), text.data() + got, text.size() - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
    return text;
  }

  // Failures are ignored: the reply is sent all the same.
  void WriteCache(const std::string& key, const std::vector<std::string>& lines) const {
    TFd folder(open(cache_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return;
    // Creates the file or empties an existing one, and like the read refuses a symbolic link. Mode
    // 0644, less the umask, lets others read but not write it.
    TFd file(openat(folder.get(), key.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return;
    const std::string text = solvan::cddb::CacheText(lines);
    size_t put = 0;
    // write may accept only part of the text, so each round continues after the bytes already
    // taken.
    while (put < text.size()) {
      const ssize_t n = write(file.get(), text.data() + put, text.size() - put);
      if (n <= 0) return;
      put += static_cast<size_t>(n);
    }
  }

  // True tells the caller that the request is dealt with and no download is needed. False covers a
  // cache that is switched off, an unreadable file and any exception on the way.
  bool ReplyFromCache(const std::string& key, ISolvanMessage* message) {
    if (!CacheOn()) return false;
    try {
      const std::optional<std::string> text = ReadCache(key);
      if (!text) return false;
      // The temporary item lives until the call returns, so the raw pointer stays valid
      // throughout. Passing true keeps the text from being written back to the file it came from.
      LookupCompleted(RequestItem(message).get(), *text, true);
      return true;
    } catch (...) {
      return false;  // the request goes to the network
    }
  }

  void StartLookup(const std::string& url, ISolvanMessage* message) {
    // There is no downloader before plugin.loaded or after plugin.closing; a request that needs
    // the network is dropped then.
    if (!downloader_) return;
    ComPtr<ISolvanItem> item = RequestItem(message);
    // Kept for the log lines of LookupFailed and LookupCompleted.
    Put(item.get(), "url", Variant(url));
    // Seconds as milliseconds, kept within what the downloader takes.
    const int64_t timeout_ms = std::clamp<int64_t>(int64_t{Settings().Int("timeout")} * 1000, 0, INT32_MAX);
    downloader_->Download(url, std::make_shared<TReplyStream>(), static_cast<int>(timeout_ms), item.get(), false,
                          false);
  }

  // Tells the asker that the transfer failed. The answer's subject follows from the request's
  // subject kept in the item; for other subjects only the log line is written.
  void LookupFailed(ISolvanItem* item, const std::string& error) {
    LogDebug("Download failed : " + error + " : " + ItemText(item, "url"));
    const std::string subject = ItemText(item, "subject");
    const char* failed = subject == "cdinfo.query"         ? "cdinfo.result.query.failed"
                         : subject == "cdinfo.get-details" ? "cdinfo.result.get-details.failed"
                                                           : nullptr;
    if (!failed) return;
    ComPtr<ISolvanMessage> answer = NewMessage(failed);
    PutText(answer.get(), "cddb-query", ItemText(item, "cddb-query"));
    PutText(answer.get(), "error", error);
    // A handle that does not convert to an integer becomes 0.
    OleCheck(answer->SendTo(VarToIntDef(ItemValue(item, "source-handle"), 0)));
  }

  // The common end of a finished download and a cache hit; from_cache changes the log text and
  // prevents a second write.
  void LookupCompleted(ISolvanItem* item, const std::string& body, bool from_cache) {
    std::vector<std::string> lines = solvan::cddb::SplitLines(body);
    Log(from_cache ? std::string("Response came from cache") : "Download ok : " + ItemText(item, "url"));
    // The log line below calls front(), which needs at least one line.
    if (lines.empty()) return;
    Log("First line of response : " + lines.front());
    // The lines are moved away here, so logging the first one has to come before.
    const std::optional<solvan::cddb::Reply> reply = solvan::cddb::ReadReply(std::move(lines));
    if (!reply) return;
    const int32_t handle = VarToIntDef(ItemValue(item, "source-handle"), 0);
    const std::string subject = ItemText(item, "subject");
    if (subject == "cdinfo.query")
      QueryAnswer(item, *reply, from_cache, handle);
    else if (subject == "cdinfo.get-details")
      DetailsAnswer(item, *reply, from_cache, handle);
  }

  void QueryAnswer(ISolvanItem* item, const solvan::cddb::Reply& reply, bool from_cache, int32_t handle) {
    const auto answer = solvan::cddb::ReadQuery(reply);
    // Leaves before the cache write, so a reply with another status, such as 202, is not stored
    // and the same query asks the server again next time.
    if (!answer) return;
    const std::string key = Trim(ItemText(item, "cddb-query"));
    // The stored lines include the status line, so a later cache hit goes through ReadReply
    // exactly as a download does.
    if (CacheOn() && !from_cache && solvan::cddb::IsQueryKey(key)) WriteCache(key, reply.lines);
    ComPtr<ISolvanMessage> message = NewMessage("cdinfo.result.query");
    // Sends back the value as the asker gave it, not the trimmed key, so that it can be matched
    // with the request.
    OleCheck(message->put_Values(Variant("cddb-query"), ItemValue(item, "cddb-query")));
    PutText(message.get(), "match-type", answer->match_type);
    ComPtr<ISolvanItemList> list;
    OleCheck(message->get_Lists(list.put()));
    for (const solvan::cddb::Match& m : answer->matches) {
      ComPtr<ISolvanItem> entry;
      OleCheck(list->AddNew(entry.put()));
      Put(entry.get(), "category", Variant(m.category));
      Put(entry.get(), "discid", Variant(m.discid));
      Put(entry.get(), "caption", Variant(m.caption));
      // Artist and album are left out when the caption had no " / ", so receivers must expect
      // entries without them.
      if (m.artist) Put(entry.get(), "artist", Variant(*m.artist));
      if (m.album) Put(entry.get(), "album", Variant(*m.album));
    }
    OleCheck(message->SendTo(handle));
  }

  void DetailsAnswer(ISolvanItem* item, const solvan::cddb::Reply& reply, bool from_cache, int32_t handle) {
    const auto details = solvan::cddb::ReadDetails(reply);
    // As in QueryAnswer, a reply that is not accepted leaves before anything is cached.
    if (!details) return;
    const std::string category = ItemText(item, "category"), discid = ItemText(item, "discid");
    if (CacheOn() && !from_cache && solvan::cddb::IsDetailsKey(category, discid))
      WriteCache(category + "." + discid, reply.lines);
    for (size_t i = 0; i < details->content.size(); ++i) {
      char number[16];
      // Pads to two digits: 1 becomes "01", while 100 stays "100".
      std::snprintf(number, sizeof number, "%2.2d", static_cast<int>(i + 1));
      Log(std::string("Content line ") + number + " : \"" + details->content[i] + "\"");
    }
    ComPtr<ISolvanMessage> message = NewMessage("cdinfo.result.get-details");
    // Hands the request's own values back to the asker; those it did not supply arrive as empty
    // text through ItemValue.
    for (const char* name : {"cddb-query", "match-type", "category", "discid"})
      OleCheck(message->put_Values(Variant(name), ItemValue(item, name)));
    // Unset values are left out of the message, while genre is put even when it is empty.
    if (details->artist) PutText(message.get(), "artist", *details->artist);
    if (details->album) PutText(message.get(), "album", *details->album);
    if (details->year) OleCheck(message->put_Values(Variant("year"), Variant(int32_t{*details->year})));
    if (details->decade) OleCheck(message->put_Values(Variant("decade"), Variant(int32_t{*details->decade})));
    PutText(message.get(), "genre", details->genre);
    ComPtr<ISolvanItemList> list;
    OleCheck(message->get_Lists(list.put()));
    for (const solvan::cddb::Track& t : details->tracks) {
      ComPtr<ISolvanItem> entry;
      OleCheck(list->AddNew(entry.put()));
      Put(entry.get(), "track", Variant(int32_t{t.number}));
      // ReadDetails has already filled in the disc's artist where the title named none, so this is
      // missing only when neither was known.
      if (t.artist) Put(entry.get(), "artist", Variant(*t.artist));
      Put(entry.get(), "title", Variant(t.title));
    }
    OleCheck(message->SendTo(handle));
  }

  // A missing value comes back as empty text, so callers need no separate test for it; for a
  // handle, VarToIntDef then turns that into its default.
  static Variant ItemValue(ISolvanItem* item, const std::string& name) {
    Variant value;
    OleCheck(item->GetValueDef(name, Variant(""), &value));
    return value;
  }

  // Set from plugin.loaded until plugin.closing, and null outside that time.
  std::unique_ptr<TMultiDownloader> downloader_;
  // Either empty or ending in "/"; set in Start.
  std::string cache_folder_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TCDInfo, CLSID_CDInfo, "CDInfo", "")
