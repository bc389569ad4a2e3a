// The DVD navigator: libdvdnav reads the disc and runs its program; a thread
// of ours takes its blocks, keeps the chosen audio and subpicture streams,
// makes the timeline continuous across cells and jumps, and feeds them to
// the player's playbin through appsrc. What the navigator reports becomes
// the player's events; menu highlights and palettes go down the stream to
// dvdspu as its custom events.
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/gst_player.h"

namespace solvan::media::gst {

namespace {

// One DVD sector, the size of the blocks the navigator hands out. Run's buffer, the copies pushed
// to appsrc and the limits in RewriteBlock all rest on it.
constexpr int kBlock = 2048;
constexpr int64_t kTicks = 90000;  // the program stream's clock, a second
// Clock and time stamps have 33 bits, so they start again at 0 after 2^33 / 90000 seconds, about
// 26.5 hours.
constexpr int64_t kWrap = int64_t{1} << 33;

// The 33 bits lie in five bytes as groups of 3, 15 and 15, each followed by a marker bit; the
// shifts and masks leave out the markers and the four-bit prefix of the first byte.
int64_t ReadStamp(const uint8_t* p) {
  return (static_cast<int64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<int64_t>(p[1]) << 22) |
         (static_cast<int64_t>(p[2] >> 1) << 15) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

// The reverse of ReadStamp. v may be negative or past the wrap, since an offset was added to it;
// the double modulo brings it into 0 to 2^33 - 1, so -1 becomes 8589934591. The first byte keeps
// its prefix and marker bit, the other two markers are set anew.
void WriteStamp(uint8_t* p, int64_t v) {
  v = ((v % kWrap) + kWrap) % kWrap;
  p[0] = static_cast<uint8_t>((p[0] & 0xF1) | (((v >> 30) & 0x07) << 1));
  p[1] = static_cast<uint8_t>(v >> 22);
  p[2] = static_cast<uint8_t>((((v >> 15) & 0x7F) << 1) | 1);
  p[3] = static_cast<uint8_t>(v >> 7);
  p[4] = static_cast<uint8_t>(((v & 0x7F) << 1) | 1);
}

// The pack header's system clock reference base (MPEG-2), or -1.
int64_t ReadScr(const uint8_t* b) {
  // The two top bits of byte 4 are 01 in an MPEG-2 pack. An MPEG-1 pack lays its clock out
  // differently, so it is refused here instead of being misread.
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA || (b[4] & 0xC0) != 0x40) return -1;
  return (static_cast<int64_t>((b[4] >> 3) & 0x07) << 30) | (static_cast<int64_t>(b[4] & 0x03) << 28) |
         (static_cast<int64_t>(b[5]) << 20) | (static_cast<int64_t>((b[6] >> 3) & 0x1F) << 15) |
         (static_cast<int64_t>(b[6] & 0x03) << 13) | (static_cast<int64_t>(b[7]) << 5) | (b[8] >> 3);
}

// Writes only the 90 kHz base. The masks keep the marker bits and the part of the 27 MHz extension
// that shares byte 8, so a shift by whole ticks leaves the fraction as it was.
void WriteScr(uint8_t* b, int64_t v) {
  v = ((v % kWrap) + kWrap) % kWrap;
  b[4] = static_cast<uint8_t>((b[4] & 0xC4) | (((v >> 30) & 0x07) << 3) | ((v >> 28) & 0x03));
  b[5] = static_cast<uint8_t>(v >> 20);
  b[6] = static_cast<uint8_t>((b[6] & 0x04) | (((v >> 15) & 0x1F) << 3) | ((v >> 13) & 0x03));
  b[7] = static_cast<uint8_t>(v >> 5);
  b[8] = static_cast<uint8_t>((b[8] & 0x07) | ((v & 0x1F) << 3));
}

// What the feed lets through: one audio and one subpicture stream, renamed
// to the first of their kind so the demultiplexer's pads stay the same.
struct Keep {
  int audio = 0;       // physical stream; -1 none
  int subpicture = -1;  // physical stream; -1 none
};

// Shifts the block's clock and time stamps by offset and drops the streams
// not kept (they become padding). A block that is not a pack stays as it is.
void RewriteBlock(uint8_t* b, int64_t offset, const Keep& keep) {
  const int64_t scr = ReadScr(b);
  if (scr < 0) return;
  WriteScr(b, scr + offset);
  // An MPEG-2 pack header has 14 bytes, followed by up to 7 stuffing bytes whose count is in the
  // low three bits of byte 13. The first packet starts after them.
  int pos = 14 + (b[13] & 0x07);
  while (pos + 6 <= kBlock) {
    uint8_t* p = b + pos;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) break;
    const int id = p[3];
    const int length = (p[4] << 8) | p[5];
    // A packet said to reach past the block ends the walk; it and what follows stay unchanged.
    if (pos + 6 + length > kBlock) break;
    // Private stream 1 (0xBD), audio (0xC0 to 0xDF) and video (0xE0 to 0xEF) packets carry the
    // header with time stamps. Others, such as system headers and padding, are stepped over by
    // their length alone.
    const bool has_header = id == 0xBD || (id >= 0xC0 && id <= 0xEF);
    bool drop = false;
    if (has_header && length >= 3) {
      // 2 means a presentation stamp only, 3 a presentation and a decoding stamp; the second
      // follows the first five bytes on. Both move by the same offset as the pack's clock, so
      // their distance to it stays the same.
      const int flags = p[7] >> 6;
      const int header = p[8];
      if ((flags & 2) && header >= 5) WriteStamp(p + 9, ReadStamp(p + 9) + offset);
      if (flags == 3 && header >= 10) WriteStamp(p + 14, ReadStamp(p + 14) + offset);
      const int payload = 9 + header;
      // On a DVD private stream 1 carries the subpictures as well as AC-3, DTS and LPCM sound; the
      // first payload byte tells them apart. With keep.subpicture at 3, a packet with 0x23 is
      // renamed 0x20 and one with 0x21 is dropped.
      if (id == 0xBD && payload < 6 + length) {
        uint8_t& sub = p[payload];
        if (sub >= 0x20 && sub <= 0x3F) {
          drop = sub - 0x20 != keep.subpicture;
          if (!drop) sub = 0x20;
        } else if (sub >= 0x80 && sub <= 0xAF) {
          // The upper five bits name the coding, the lower three the stream: 0x8A is stream 2 of
          // family 0x88. Renaming stays within the family, so the demultiplexer still sees which
          // coding it gets.
          const int family = sub & 0xF8;
          drop = (sub & 0x07) != keep.audio;
          if (!drop) sub = static_cast<uint8_t>(family);
        }
      } else if (id >= 0xC0 && id <= 0xDF) {
        drop = (id & 0x07) != keep.audio;
        if (!drop) p[3] = 0xC0;
      }
    }
    // Dropping changes only the id to that of a padding stream. The length stays, so the walk goes
    // on to the next packet and the block keeps its size.
    if (drop) p[3] = 0xBE;
    pos += 6 + length;
  }
}

// The code holds two letters, the first in the high byte: 0x656E gives "en". Both 0 and 0xffff
// mean that no language is set.
std::string LanguageOf(uint16_t code) {
  if (code == 0 || code == 0xffff) return {};
  std::string text;
  text += static_cast<char>(std::tolower(code >> 8));
  text += static_cast<char>(std::tolower(code & 0xff));
  return text;
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A custom downstream event is serialized with the buffers, so a highlight or palette reaches
// dvdspu at its place in the stream and does not overtake earlier blocks.
GstEvent* DvdEvent(GstStructure* s) { return gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, s); }

}  // namespace

// Two sides share the navigator under nav_m_: the commands, which move it or change the wanted
// streams, and the thread in Run, which reads blocks and acts on those changes with the next one.
// Open has to succeed before SetSource, which starts the thread; Halt, called by the destructor,
// ends it.
class DvdFeed final : public DvdControl {
 public:
  DvdFeed(GstPlayer* player, std::string folder) : player_(player), folder_(std::move(folder)) {}
  ~DvdFeed() override {
    // The thread is joined before the navigator is closed, since Run reads from nav_ until it
    // returns.
    Halt();
    if (nav_) dvdnav_close(nav_);
  }

  bool Open(std::string* error) {
    // The libraries open the folder that holds VIDEO_TS: "/media/disc/VIDEO_TS" gives
    // "/media/disc", and a name without a slash gives the working directory.
    const size_t slash = folder_.rfind('/');
    const std::string root = slash == std::string::npos ? std::string(".") : folder_.substr(0, slash);
    if (dvdnav_open(&nav_, root.c_str()) != DVDNAV_STATUS_OK) {
      nav_ = nullptr;
      if (error) *error = "The DVD in \"" + root + "\" cannot be opened";
      return false;
    }
    dvdnav_set_readahead_flag(nav_, 1);
    // Positions then count over the whole program chain and not only the current program.
    dvdnav_set_PGC_positioning_flag(nav_, 1);
    dvdnav_menu_language_select(nav_, const_cast<char*>("en"));
    dvdnav_audio_language_select(nav_, const_cast<char*>("en"));
    dvdnav_spu_language_select(nav_, const_cast<char*>("en"));
    // A second, short-lived handle on the disc, for the id and the information files only. If it
    // cannot be opened, disc_id_ and layouts_ stay empty and volumes_ stays 1, yet the disc still
    // opens.
    if (dvd_reader_t* reader = DVDOpen(root.c_str())) {
      unsigned char md5[16];
      if (DVDDiscID(reader, md5) == 0) {
        static const char kHex[] = "0123456789abcdef";
        // The 16 bytes of the digest become 32 lower-case hex digits, high half first.
        for (unsigned char c : md5) {
          disc_id_ += kHex[c >> 4];
          disc_id_ += kHex[c & 15];
        }
      }
      // Number 0 is the video manager, whose title table ReadLayouts goes through.
      if (ifo_handle_t* vmg = ifoOpen(reader, 0)) {
        if (vmg->vmgi_mat) volumes_ = vmg->vmgi_mat->vmg_nr_of_volumes;
        ReadLayouts(reader, vmg);
        ifoClose(vmg);
      }
      DVDClose(reader);
    }
    int32_t titles = 0;
    dvdnav_get_number_of_titles(nav_, &titles);
    titles_ = titles;
    return true;
  }

  // The appsrc of the player's playbin, from its source-setup.
  void SetSource(GstElement* src) {
    // With block set, a push waits while the queue is full, so the pipeline's own pace holds back
    // the feeding thread. 256 KiB is 128 blocks; a larger queue would make stream changes and menu
    // moves show later.
    g_object_set(src, "format", GST_FORMAT_BYTES, "block", TRUE, "emit-signals", FALSE, "max-bytes", static_cast<guint64>(256 * 1024),
                 "stream-type", 0, nullptr);
    GstCaps* caps = gst_caps_from_string("video/mpeg,mpegversion=2,systemstream=true");
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    std::lock_guard<std::mutex> lk(m_);
    if (src_) gst_object_unref(src_);
    src_ = GST_ELEMENT(gst_object_ref(src));
    // The thread is started once, and only after src_ is set, because Run pushes to src_ without
    // taking m_.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_all();
  }

  void Halt() {
    {
      std::lock_guard<std::mutex> lk(m_);
      // Set before the end of stream below: that call wakes a push waiting on a full queue, the
      // push then fails, and WaitFor must already see quit_ to leave the loop. In the other order
      // the thread could go on retrying for a round.
      quit_ = true;
      cv_.notify_all();
    }
    if (src_) gst_app_src_end_of_stream(GST_APP_SRC(src_));
    if (thread_.joinable()) thread_.join();
    // The reference is given up only after the join, as the thread uses src_ until its last push.
    if (src_) gst_object_unref(src_);
    src_ = nullptr;
  }

  // ---- Commands ----
  bool ShowMenu(DvdMenu menu) override {
    return Command([&] { return dvdnav_menu_call(nav_, menu == DvdMenu::Title ? DVD_MENU_Title : DVD_MENU_Root); });
  }
  bool SelectRelativeButton(DvdRelative d) override {
    return Command([&] {
      pci_t* pci = dvdnav_get_current_nav_pci(nav_);
      switch (d) {
        case DvdRelative::Upper:
          return dvdnav_upper_button_select(nav_, pci);
        case DvdRelative::Lower:
          return dvdnav_lower_button_select(nav_, pci);
        case DvdRelative::Left:
          return dvdnav_left_button_select(nav_, pci);
        default:
          return dvdnav_right_button_select(nav_, pci);
      }
    });
  }
  bool ActivateButton() override {
    return Command([&] {
      // buttons_ comes from the last navigation packet; without a menu on screen there is nothing
      // to activate.
      if (buttons_ <= 0) return DVDNAV_STATUS_ERR;
      return dvdnav_button_activate(nav_, dvdnav_get_current_nav_pci(nav_));
    });
  }
  bool SelectAtPosition(int x, int y) override {
    return Command([&] { return dvdnav_mouse_select(nav_, dvdnav_get_current_nav_pci(nav_), x, y); });
  }
  bool ActivateAtPosition(int x, int y) override {
    return Command([&] { return dvdnav_mouse_activate(nav_, dvdnav_get_current_nav_pci(nav_), x, y); });
  }
  int ButtonCount() override {
    std::lock_guard<std::mutex> lk(nav_m_);
    return buttons_;
  }
  int CurrentButton() override {
    std::lock_guard<std::mutex> lk(nav_m_);
    int32_t button = 0;
    if (buttons_ <= 0 || dvdnav_get_current_highlight(nav_, &button) != DVDNAV_STATUS_OK) return 0;
    return button;
  }
  bool StillOff() override {
    return Command([&] { return dvdnav_still_skip(nav_); });
  }
  bool NextChapter() override {
    return Command([&] { return dvdnav_next_pg_search(nav_); });
  }
  bool PreviousChapter() override {
    return Command([&] { return dvdnav_prev_pg_search(nav_); });
  }
  bool PlayAtTime(const DvdTimeCode& code) override {
    return Command([&] {
      // Outside a title the command is refused, as the time is one within the running title.
      if (!dvdnav_is_domain_vts(nav_)) return DVDNAV_STATUS_ERR;
      // 90 ticks make a millisecond, so 1:00:00 is 3,600,000 ms or 324,000,000 ticks.
      return dvdnav_time_search(nav_, static_cast<uint64_t>(DvdTimeCodeMs(code) * (kTicks / 1000)));
    });
  }
  bool PlayAtTimeInTitle(int title, const DvdTimeCode& code) override {
    const int64_t ticks = DvdTimeCodeMs(code) * (kTicks / 1000);
    return Command([&] {
      if (domain_ == DvdDomain::Title && title_ == title)
        return dvdnav_time_search(nav_, static_cast<uint64_t>(ticks));
      // The time is sought once the title plays. A still of a menu would
      // hold the title's first picture too.
      dvdnav_still_skip(nav_);
      const dvdnav_status_t ok = dvdnav_title_play(nav_, title);
      // The seek is left pending only when the navigator accepted the title. OnNavPacket carries
      // it out once CheckTitle has set title_ to this number, so packets still coming from the old
      // place do not trigger it.
      if (ok == DVDNAV_STATUS_OK) {
        seek_title_ = title;
        seek_ticks_ = ticks;
      }
      return ok;
    });
  }
  bool PlayTitle(int title) override {
    return Command([&] {
      dvdnav_still_skip(nav_);
      return dvdnav_title_play(nav_, title);
    });
  }
  int CurrentTitle() override {
    std::lock_guard<std::mutex> lk(nav_m_);
    return title_;
  }
  int CurrentChapter() override {
    std::lock_guard<std::mutex> lk(nav_m_);
    return chapter_;
  }
  int64_t TotalTitleMs() override {
    std::lock_guard<std::mutex> lk(nav_m_);
    return domain_ == DvdDomain::Title ? TitleLengthMs(title_) : 0;
  }
  int64_t CurrentTimeMs() override {
    std::lock_guard<std::mutex> lk(nav_m_);
    return time_ms_;
  }
  int VolumeCount() override { return volumes_; }
  int TitleCount() override { return titles_; }

  bool Angles(int* count, int* current) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    int32_t cur = 0, n = 0;
    if (dvdnav_get_angle_info(nav_, &cur, &n) != DVDNAV_STATUS_OK) return false;
    *count = n;
    *current = cur;
    return true;
  }
  bool SelectAngle(int angle) override {
    return Command([&] { return dvdnav_angle_change(nav_, angle); });
  }

  bool Audio(int* count, int* current) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    *count = AudioCount();
    *current = audio_ >= 0 ? audio_ : std::max(0, static_cast<int>(dvdnav_get_audio_logical_stream(nav_, ActiveAudio())));
    return *count > 0;
  }
  bool SelectAudio(int stream) override {
    // The navigator is not told: audio_ is read by Kept for each block, so the change starts with
    // the next block read, while blocks already queued keep the former stream.
    std::lock_guard<std::mutex> lk(nav_m_);
    if (stream < 0 || stream >= AudioCount()) return false;
    audio_ = stream;
    return true;
  }
  bool AudioAttributes(int stream, DvdAudioAttributes* out) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    audio_attr_t attr{};
    if (stream < 0 || stream >= AudioCount() || dvdnav_get_audio_attr(nav_, static_cast<uint8_t>(stream), &attr) !=
                                                      DVDNAV_STATUS_OK)
      return false;
    out->coding = attr.audio_format;
    // The disc stores the channel count less one, so a stored 1 is stereo.
    out->channels = attr.channels + 1;
    out->language = attr.lang_type == 1 ? LanguageOf(attr.lang_code) : std::string();
    out->extension = attr.code_extension;
    return true;
  }
  bool Subpicture(int* count, int* current, bool* off) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    *count = SubpictureCount();
    *current = subpicture_;
    *off = !subpicture_on_;
    return true;
  }
  bool SetSubpictureState(bool on) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    // Turning subtitles on needs at least one stream; turning them off succeeds even without one.
    if (on && SubpictureCount() == 0) return false;
    subpicture_on_ = on;
    return true;
  }
  bool SelectSubpicture(int stream) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    if (stream < 0 || stream >= SubpictureCount()) return false;
    subpicture_ = stream;
    return true;
  }
  bool SubpictureAttributes(int stream, DvdSubpictureAttributes* out) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    subp_attr_t attr{};
    if (stream < 0 || stream >= SubpictureCount() ||
        dvdnav_get_spu_attr(nav_, static_cast<uint8_t>(stream), &attr) != DVDNAV_STATUS_OK)
      return false;
    out->language = attr.type == 1 ? LanguageOf(attr.lang_code) : std::string();
    out->extension = attr.code_extension;
    return true;
  }
  bool SetClosedCaptions(bool on) override { return player_->ShowClosedCaptions(on); }

  std::string DiscId() override { return disc_id_; }
  bool TitleLayout(int title, DvdTitleLayout* out) override {
    // Titles count from 1, the vector from 0. No lock is needed, as layouts_ is filled in Open
    // before the thread starts and not changed afterwards.
    if (title < 1 || title > static_cast<int>(layouts_.size())) return false;
    *out = layouts_[static_cast<size_t>(title) - 1];
    return true;
  }
  DvdState SaveState() override {
    std::lock_guard<std::mutex> lk(nav_m_);
    DvdState s;
    s.title = title_;
    s.chapter = chapter_;
    // The time of the last navigation packet in a title, so it can lag a little behind what was
    // read.
    s.time_ms = time_ms_;
    s.audio = audio_;
    s.subpicture = subpicture_;
    s.subpicture_on = subpicture_on_;
    int32_t cur = 1, n = 1;
    if (dvdnav_get_angle_info(nav_, &cur, &n) == DVDNAV_STATUS_OK) s.angle = cur;
    return s;
  }
  bool RestoreState(const DvdState& s) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    dvdnav_still_skip(nav_);
    // The chapter is played first and the exact time sought later by OnNavPacket, as in
    // PlayAtTimeInTitle. A state without a title is refused, and chapter 0 becomes 1. On refusal
    // the stream choices stay as they were.
    if (s.title < 1 || dvdnav_part_play(nav_, s.title, std::max(1, s.chapter)) != DVDNAV_STATUS_OK) return false;
    seek_title_ = s.title;
    seek_ticks_ = s.time_ms * (kTicks / 1000);
    audio_ = s.audio;
    // DvdState starts with -1 here, while subpicture_ is always a stream number; whether it shows
    // is left to subpicture_on_.
    subpicture_ = std::max(0, s.subpicture);
    subpicture_on_ = s.subpicture_on;
    if (s.angle > 1) dvdnav_angle_change(nav_, s.angle);
    // Set by hand, since this method does not go through Command.
    resync_ = true;
    return true;
  }

  // Trick play: every half second a jump of rate half seconds in the title.
  void SetJumpRate(double rate) override {
    std::lock_guard<std::mutex> lk(nav_m_);
    jump_rate_ = rate;
    // Due at once, so the first jump comes with the thread's next round and not half a second
    // later.
    next_jump_ = std::chrono::steady_clock::now();
  }

 private:
  // Runs f under nav_m_, so f may read the navigator's fields directly but must not call a method
  // that takes the lock again: the mutex is not recursive. Success marks the timeline for a new
  // offset, because the next block may come from anywhere on the disc.
  template <typename F>
  bool Command(F f) {
    std::lock_guard<std::mutex> lk(nav_m_);
    if (!nav_) return false;
    const bool ok = f() == DVDNAV_STATUS_OK;
    if (ok) resync_ = true;
    return ok;
  }

  // Chapters and angles from the title table, stream counts from each
  // title's title set.
  void ReadLayouts(dvd_reader_t* reader, ifo_handle_t* vmg) {
    if (!vmg->tt_srpt) return;
    // Stream counts by title set number. Several titles often share a title set, so its
    // information file is opened once and not once for each title.
    std::map<int, std::pair<int, int>> streams;
    for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
      const title_info_t& t = vmg->tt_srpt->title[i];
      DvdTitleLayout layout;
      layout.chapters = t.nr_of_ptts;
      layout.angles = t.nr_of_angles;
      auto found = streams.find(t.title_set_nr);
      if (found == streams.end()) {
        // A title set whose file cannot be opened counts as having no streams; its titles stay in
        // the list, so the index still matches the title number.
        std::pair<int, int> counts{0, 0};
        if (ifo_handle_t* vts = ifoOpen(reader, t.title_set_nr)) {
          if (vts->vtsi_mat) counts = {vts->vtsi_mat->nr_of_vts_audio_streams, vts->vtsi_mat->nr_of_vts_subp_streams};
          ifoClose(vts);
        }
        found = streams.emplace(t.title_set_nr, counts).first;
      }
      layout.audio_streams = found->second.first;
      layout.subpicture_streams = found->second.second;
      layouts_.push_back(layout);
    }
  }

  int AudioCount() {
    int n = 0;
    while (n < 8 && dvdnav_audio_stream_to_lang(nav_, static_cast<uint8_t>(n)) != 0xffff) ++n;
    return n;
  }
  int SubpictureCount() {
    int n = 0;
    while (n < 32 && dvdnav_spu_stream_to_lang(nav_, static_cast<uint8_t>(n)) != 0xffff) ++n;
    return n;
  }
  int ActiveAudio() { return std::max(0, static_cast<int>(dvdnav_get_active_audio_stream(nav_))); }
  int PhysicalAudio(int logical) {
    for (int p = 0; p < 8; ++p)
      if (dvdnav_get_audio_logical_stream(nav_, static_cast<uint8_t>(p)) == logical) return p;
    return logical;
  }
  int PhysicalSubpicture(int logical) {
    for (int p = 0; p < 32; ++p)
      if (dvdnav_get_spu_logical_stream(nav_, static_cast<uint8_t>(p)) == logical) return p;
    return logical;
  }
  // In a title the viewer's choice counts. Elsewhere the navigator's active streams do: menu
  // buttons are drawn as subpictures, so in a menu one subpicture stream is kept even while
  // subtitles are off. Called with nav_m_ held, for each block, so a change of domain takes effect
  // at once.
  Keep Kept() {
    Keep k;
    if (domain_ == DvdDomain::Title) {
      k.audio = audio_ >= 0 ? PhysicalAudio(audio_) : ActiveAudio();
      k.subpicture = subpicture_on_ ? PhysicalSubpicture(subpicture_) : -1;
    } else {
      k.audio = ActiveAudio();
      const int active = dvdnav_get_active_spu_stream(nav_);
      // The low five bits hold the stream number, 0 to 31.
      k.subpicture = active >= 0 ? active & 0x1F : 0;
    }
    return k;
  }
  int64_t TitleLengthMs(int title) {
    if (title < 1) return 0;
    // OnNavPacket asks for the length with each navigation packet of a title, so the answer is
    // remembered and the navigator describes a title's chapters only once.
    auto it = lengths_.find(title);
    if (it != lengths_.end()) return it->second;
    uint64_t* times = nullptr;
    uint64_t duration = 0;
    dvdnav_describe_title_chapters(nav_, title, &times, &duration);
    // The library allocates the list of chapter times and leaves it to the caller to free; only
    // the duration is used.
    free(times);
    const int64_t ms = static_cast<int64_t>(duration / (kTicks / 1000));
    lengths_[title] = ms;
    return ms;
  }
  DvdDomain DomainNow() {
    if (dvdnav_is_domain_fp(nav_)) return DvdDomain::FirstPlay;
    if (dvdnav_is_domain_vmgm(nav_)) return DvdDomain::VideoManagerMenu;
    if (dvdnav_is_domain_vtsm(nav_)) return DvdDomain::VideoTitleSetMenu;
    if (dvdnav_is_domain_vts(nav_)) return DvdDomain::Title;
    return DvdDomain::Stop;
  }
  void Post(EventKind kind, int value, int64_t total = 0) {
    Event e;
    e.kind = kind;
    e.value = value;
    e.total = total;
    player_->Queue(std::move(e));
  }
  // Posts only on a change, so it can be called on each cell.
  void CheckDomain() {
    const DvdDomain d = DomainNow();
    if (d != domain_) {
      domain_ = d;
      Post(EventKind::DvdDomainChange, static_cast<int>(d));
    }
  }
  void CheckTitle() {
    int32_t title = 0, part = 0;
    // Outside a title the old number stays, so going to a menu and back into the same title posts
    // no title change.
    if (domain_ != DvdDomain::Title || dvdnav_current_title_info(nav_, &title, &part) != DVDNAV_STATUS_OK) return;
    if (title != title_) {
      title_ = title;
      // Forces the chapter event below even if the number is the same: from chapter 1 of title 2
      // to chapter 1 of title 3 both events are posted.
      chapter_ = 0;
      Post(EventKind::DvdTitleChange, title);
    }
    if (part != chapter_) {
      chapter_ = part;
      Post(EventKind::DvdChapterStart, part);
    }
  }
  void Send(GstEvent* event) {
    // Queued by the source ahead of its next buffer.
    if (src_) gst_element_send_event(src_, event);
    else gst_event_unref(event);
  }
  void SendHighlight() {
    pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    int32_t button = 0;
    dvdnav_get_current_highlight(nav_, &button);
    dvdnav_highlight_area_t area{};
    // Mode 0 asks for the colours of a selected button, not of an activated one. Without a button
    // or an area the old highlight is cleared, or it would stay over the next picture.
    if (buttons_ > 0 && button > 0 && dvdnav_get_highlight_area(pci, button, 0, &area) == DVDNAV_STATUS_OK) {
      Send(DvdEvent(gst_structure_new("application/x-gst-dvd", "event", G_TYPE_STRING, "dvd-spu-highlight",
                                      "button", G_TYPE_INT, button, "palette", G_TYPE_INT,
                                      static_cast<gint>(area.palette), "sx", G_TYPE_INT, area.sx, "sy", G_TYPE_INT,
                                      area.sy, "ex", G_TYPE_INT, area.ex, "ey", G_TYPE_INT, area.ey, nullptr)));
    } else {
      Send(DvdEvent(
          gst_structure_new("application/x-gst-dvd", "event", G_TYPE_STRING, "dvd-spu-reset-highlight", nullptr)));
    }
  }
  void SendClut(const uint8_t* buf) {
    GstStructure* s = gst_structure_new("application/x-gst-dvd", "event", G_TYPE_STRING, "dvd-spu-clut-change", nullptr);
    const auto* clut = reinterpret_cast<const uint32_t*>(buf);
    // The palette has 16 colours, sent as fields clut00 to clut15, the names dvdspu looks up.
    for (int i = 0; i < 16; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "clut%02d", i);
      gst_structure_set(s, name, G_TYPE_INT, static_cast<gint>(clut[i]), nullptr);
    }
    Send(DvdEvent(s));
  }
  void OnNavPacket() {
    pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    // The low two bits of the status are 0 when the packet carries no highlight data, and then the
    // button count means nothing. The count itself takes six bits.
    const int buttons = pci && (pci->hli.hl_gi.hli_ss & 3) ? pci->hli.hl_gi.btn_ns & 0x3F : 0;
    // The highlight is sent again when the count changes, so the end of a menu also removes its
    // highlight.
    if (buttons != buttons_) {
      buttons_ = buttons;
      Post(EventKind::DvdButtons, buttons);
      SendHighlight();
    }
    // A seek left by PlayAtTimeInTitle or RestoreState, held back until the wanted title plays. It
    // is tried once: seek_ticks_ goes back to -1 whatever the search returns. A time of 0 needs no
    // search, as playback is already at the start asked for.
    if (domain_ == DvdDomain::Title && seek_ticks_ >= 0 && title_ == seek_title_) {
      if (seek_ticks_ > 0) dvdnav_time_search(nav_, static_cast<uint64_t>(seek_ticks_));
      seek_ticks_ = -1;
      resync_ = true;
      // The time still belongs to the place being left, so it is not reported.
      return;
    }
    if (domain_ == DvdDomain::Title) {
      const int64_t ms = dvdnav_get_current_time(nav_) / (kTicks / 1000);
      time_ms_ = ms;
      Post(EventKind::DvdTimeCode, static_cast<int>(ms), TitleLengthMs(title_));
    }
  }
  // The running time of the pipeline in the stream's ticks.
  int64_t RunningTicks() {
    GstElement* pipeline = player_->pipeline.get();
    if (!pipeline) return 0;
    const GstClockTime t = gst_element_get_current_running_time(pipeline);
    // GStreamer counts nanoseconds: 2 s of running time give 180,000 ticks. Without a valid time
    // the answer is 0, and Rebase then goes by last_out_ alone.
    return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<int64_t>(gst_util_uint64_scale(t, kTicks, GST_SECOND)) : 0;
  }
  // The offset that keeps output time going forward from last_out_.
  void Rebase(int64_t scr) {
    // A block without a clock moves nothing and leaves resync_ set for the next one that has one.
    if (scr < 0) return;
    // More than 0.1 s back or more than 1 s ahead of the last output counts as a break, even when
    // the navigator reported none; the wrap of the 33-bit clock shows up the same way. Smaller
    // steps pass unchanged.
    const bool jumped = last_out_ >= 0 && (scr + offset_ < last_out_ - kTicks / 10 || scr + offset_ > last_out_ + kTicks);
    if (last_out_ < 0) {
      // The first block goes out at 0, whatever clock the disc starts with.
      offset_ = -scr;
    } else if (resync_ || jumped) {
      // The new block follows the last one by 40 ms, but lies at least 0.2 s ahead of the running
      // time, or it would be late after a still or a pause in reading. With last_out_ 900,000 and
      // running time 855,000 the choice is between 903,600 and 873,000; a clock of 45,000 then
      // gets the offset 858,600.
      offset_ = std::max(last_out_ + kTicks / 25, RunningTicks() + kTicks / 5) - scr;
    }
    resync_ = false;
    last_out_ = scr + offset_;
  }
  void Jump() {
    if (jump_rate_ == 0 || domain_ != DvdDomain::Title) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_jump_) return;
    // Counted from now and not from the missed time, so a delayed thread does not make up several
    // jumps at once.
    next_jump_ = now + std::chrono::milliseconds(500);
    const int64_t total = TitleLengthMs(title_) * (kTicks / 1000);
    // A rate of 4 moves 180,000 ticks, or 2 s, each half second; -4 moves as far back. The target
    // is held between the title's start and one second before its end, so a forward run does not
    // leave the title by itself.
    const int64_t target = std::clamp<int64_t>(dvdnav_get_current_time(nav_) + static_cast<int64_t>(jump_rate_ * kTicks / 2),
                                               0, std::max<int64_t>(0, total - kTicks));
    if (dvdnav_time_search(nav_, static_cast<uint64_t>(target)) == DVDNAV_STATUS_OK) resync_ = true;
  }
  // Sleeps, but wakes at once when Halt sets quit_; false means the thread has to return. It is
  // called without nav_m_, so commands get through during the wait.
  bool WaitFor(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, ms, [this] { return quit_; });
    return !quit_;
  }
  bool Quitting() {
    std::lock_guard<std::mutex> lk(m_);
    return quit_;
  }

  void Run() {
    {
      std::lock_guard<std::mutex> lk(nav_m_);
      domain_ = DvdDomain::FirstPlay;
      Post(EventKind::DvdDomainChange, static_cast<int>(domain_));
    }
    // Holds one block or one event's data; the event code returned with it tells which.
    uint8_t buf[kBlock];
    bool in_still = false;
    auto still_since = std::chrono::steady_clock::now();
    auto next_check = still_since;
    while (!Quitting()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_check) {
        // The folder gone (a disc taken out, a folder moved) ends the disc.
        next_check = now + std::chrono::milliseconds(250);
        if (!FolderExists(folder_)) {
          Post(EventKind::DvdEjected, 0);
          return;
        }
      }
      GstBuffer* out = nullptr;
      bool wait = false;
      {
        // Held for one read and the handling of its event, and released before the block is
        // pushed: a push can wait on a full queue, and commands must not wait with it.
        std::lock_guard<std::mutex> lk(nav_m_);
        Jump();
        int32_t event = 0, len = 0;
        // A read error is reported like a disc taken out, and the thread ends.
        if (dvdnav_get_next_block(nav_, buf, &event, &len) != DVDNAV_STATUS_OK) {
          Post(EventKind::DvdEjected, 0);
          return;
        }
        // While a still lasts the navigator repeats the still event, and highlights may come in
        // between as buttons are moved. Anything else means the picture goes on. The timeline is
        // set anew because running time went on while no blocks came.
        if (in_still && event != DVDNAV_STILL_FRAME && event != DVDNAV_HIGHLIGHT && event != DVDNAV_NOP) {
          in_still = false;
          resync_ = true;
          Post(EventKind::DvdStillOff, 0);
        }
        switch (event) {
          case DVDNAV_BLOCK_OK: {
            // Rebase settles offset_ before RewriteBlock applies it. The block is changed in
            // place, then copied, so buf still holds the finished block if the push has to be
            // repeated.
            Rebase(ReadScr(buf));
            RewriteBlock(buf, offset_, Kept());
            out = gst_buffer_new_memdup(buf, kBlock);
            break;
          }
          case DVDNAV_STILL_FRAME: {
            const int length = reinterpret_cast<dvdnav_still_event_t*>(buf)->length;
            // The event comes again each round; only its first arrival starts the clock and is
            // posted, with 1 when the still is a menu with buttons.
            if (!in_still) {
              in_still = true;
              still_since = now;
              Post(EventKind::DvdStillOn, buttons_ > 0 ? 1 : 0);
              Send(gst_video_event_new_still_frame(TRUE));
            }
            // 0xff is a still without end, left only by a command. For a length of 5 the thread
            // checks about every 40 ms and skips the still once 5 s have passed.
            if (length != 0xff && now - still_since >= std::chrono::seconds(length)) {
              dvdnav_still_skip(nav_);
            } else {
              wait = true;
            }
            break;
          }
          case DVDNAV_WAIT:
            // The navigator asks for the player's buffers to run empty. It is told to go on at
            // once and would otherwise return the same event each time; what is queued plays out
            // in order.
            dvdnav_wait_skip(nav_);
            break;
          case DVDNAV_SPU_CLUT_CHANGE:
            SendClut(buf);
            break;
          case DVDNAV_HIGHLIGHT:
            SendHighlight();
            break;
          case DVDNAV_VTS_CHANGE:
            resync_ = true;
            CheckDomain();
            break;
          case DVDNAV_CELL_CHANGE:
            // The domain comes first, since CheckTitle does nothing unless domain_ is already
            // Title.
            CheckDomain();
            CheckTitle();
            break;
          case DVDNAV_NAV_PACKET:
            OnNavPacket();
            break;
          case DVDNAV_HOP_CHANNEL:
            // The stream breaks here, after a seek for instance. Queued blocks are not flushed;
            // the new ones are joined on behind them.
            resync_ = true;
            break;
          case DVDNAV_STOP:
            domain_ = DvdDomain::Stop;
            Post(EventKind::DvdDomainChange, static_cast<int>(domain_));
            // Blocks already queued still play before the pipeline sees the end.
            gst_app_src_end_of_stream(GST_APP_SRC(src_));
            return;
          default:
            break;
        }
      }
      if (out != nullptr) {
        // A source not yet started (or stopped with the player) takes
        // nothing: the block waits for it.
        while (gst_app_src_push_buffer(GST_APP_SRC(src_), out) != GST_FLOW_OK) {
          if (!WaitFor(std::chrono::milliseconds(40))) return;
          // The push took the buffer over even though it failed, so each retry needs a new copy of
          // buf.
          out = gst_buffer_new_memdup(buf, kBlock);
        }
      } else if (wait && !WaitFor(std::chrono::milliseconds(40))) {
        return;
      }
    }
  }

  GstPlayer* player_;
  std::string folder_;
  dvdnav_t* nav_ = nullptr;
  std::string disc_id_;
  int volumes_ = 1;
  int titles_ = 0;
  std::vector<DvdTitleLayout> layouts_;

  // Not held together with nav_m_ by this class, so the two have no order between them; new code
  // that nests them would have to fix one.
  std::mutex m_;  // quit_, src_ handover
  std::condition_variable cv_;
  bool quit_ = false;
  GstElement* src_ = nullptr;
  std::thread thread_;

  // Everything below is the navigator's, under nav_m_.
  std::mutex nav_m_;
  DvdDomain domain_ = DvdDomain::Stop;
  int title_ = 0, chapter_ = 0;
  int64_t time_ms_ = 0;
  int buttons_ = 0;
  int audio_ = -1;  // logical; -1 the disc's choice
  int subpicture_ = 0;
  bool subpicture_on_ = false;
  // Title lengths in milliseconds, by title number.
  std::map<int, int64_t> lengths_;
  // Ticks added to the disc's clock and stamps; it changes only in Rebase, when a new stretch
  // begins.
  int64_t offset_ = 0;
  // Shifted clock of the last block, in ticks; -1 until the first one.
  int64_t last_out_ = -1;
  // Asks Rebase for a new offset at the next clock, without waiting for a visible break.
  bool resync_ = false;
  double jump_rate_ = 0;
  int seek_title_ = 0;
  // Ticks of the pending seek; -1 when there is none, as 0 is a valid time.
  int64_t seek_ticks_ = -1;
  std::chrono::steady_clock::time_point next_jump_;
};

// Deleting needs the complete class, which exists only here, so owners that see just its
// declaration delete through this. The destructor stops the feeding thread first, so the call can
// wait for it.
void DvdFeedDelete::operator()(DvdFeed* feed) const { delete feed; }

namespace {


// Null when the factory is missing.
GstElement* Element(const char* factory) { return gst_element_factory_make(factory, nullptr); }

GstElement* MakeVideoDecoder() {
  // The libav decoder passes the caption data on for the caption overlay.
  GstElement* d = Element("avdec_mpeg2video");
  return d ? d : Element("mpeg2dec");
}

GstPad* StaticPad(GstElement* e, const char* name) { return gst_element_get_static_pad(e, name); }

void OnDemuxPad(GstElement*, GstPad* pad, gpointer self) { static_cast<GstPlayer*>(self)->OnDvdPad(pad); }

void OnCaptionPad(GstElement*, GstPad* pad, gpointer overlay) {
  GstPad* in = gst_element_get_static_pad(GST_ELEMENT(overlay), "cc_sink");
  // Only the first caption pad is linked, since the overlay has one caption input; later ones stay
  // unlinked.
  if (in && !gst_pad_is_linked(in)) gst_pad_link(pad, in);
  if (in) gst_object_unref(in);
}

}  // namespace

// The demultiplexer's streams: the video through its decoder (and the
// caption overlay) into dvdspu, which stands before the video sink from the
// start; the kept subpicture stream into dvdspu; the sound to the output.
void GstPlayer::OnDvdPad(GstPad* pad) {
  // The name is a copy to be freed. Its prefix tells the kind of stream, and the pads appear only
  // once the demultiplexer meets the first packet of a stream.
  gchar* name = gst_pad_get_name(pad);
  const std::string pad_name = name ? name : "";
  g_free(name);
  GstBin* bin = GST_BIN(pipeline.get());
  bool ok = true;
  if (pad_name.rfind("video_", 0) == 0) {
    // The decoder goes to the caption extractor if OpenDvd built one, otherwise straight into
    // dvdspu, whose video input is then still free.
    GstElement* tail = caption_extractor ? caption_extractor : spu;
    GstElement* queue = Element("queue");
    GstElement* parse = Element("mpegvideoparse");
    GstElement* decoder = MakeVideoDecoder();
    // Success here is needed before the elements' pads are fetched and linked.
    ok = AddChain(bin, pad, {queue, parse, decoder});
    if (ok) {
      GstPad* out = StaticPad(decoder, "src");
      GstPad* in = StaticPad(tail, caption_extractor ? "sink" : "video");
      ok = gst_pad_link(out, in) == GST_PAD_LINK_OK;
      gst_object_unref(out);
      gst_object_unref(in);
    }
  } else if (pad_name.rfind("subpicture_", 0) == 0) {
    GstElement* queue = Element("queue");
    ok = AddChain(bin, pad, {queue});
    if (ok) {
      GstPad* out = StaticPad(queue, "src");
      GstPad* in = StaticPad(spu, "subpicture");
      ok = gst_pad_link(out, in) == GST_PAD_LINK_OK;
      gst_object_unref(out);
      gst_object_unref(in);
    }
  } else if (pad_name.rfind("audio_", 0) == 0) {
    GstElement* queue = Element("queue");
    ok = AddChain(bin, pad, {queue});
    if (ok) {
      GstPad* out = StaticPad(queue, "src");
      // The output reports success with the text "ok"; any other answer counts as failure.
      ok = RenderPad(out) == "ok";
      gst_object_unref(out);
    }
  } else {
    ok = AddChain(bin, pad, {Element("fakesink")});
  }
  // A failed stream is reported through the event queue, as this runs from the demultiplexer's
  // signal and has no caller to return an error to.
  if (!ok) Queue({EventKind::Error, 0, "Failed to play the disc's stream \"" + pad_name + "\""});
}

// directory has to be the VIDEO_TS folder itself, as ResolveDvdFolder returns it: the feed takes
// its parent for the disc's root and treats its disappearance as ejection.
OpenResult GstPlayer::OpenDvd(const std::string& directory, std::string* error) {
  if (aborted) return OpenResult::Aborted;
  NewGraph("");
  auto feed = std::unique_ptr<DvdFeed, DvdFeedDelete>(new DvdFeed(this, directory));
  // Opened before any element is made, so a disc that cannot be read leaves nothing to take apart;
  // feed cleans up after itself.
  if (!feed->Open(error)) return OpenResult::Failed;
  GstElement* src = Element("appsrc");
  GstElement* demux = Element("mpegpsdemux");
  spu = Element("dvdspu");
  GstElement* convert = Element("videoconvert");
  GstElement* scale = Element("videoscale");
  if (!src || !demux || !spu || !convert || !scale) {
    // New elements have a floating reference and no owner until a bin takes them. Sinking it and
    // then dropping it frees those that were made.
    for (GstElement* e : {src, demux, spu, convert, scale})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    // The element was just released, and the member must not keep pointing to it.
    spu = nullptr;
    if (error) *error = "The elements for DVD playback are not installed";
    return OpenResult::Failed;
  }
  video_sink = NewVideoSink();
  video_sink_used = true;
  GstBin* bin = GST_BIN(pipeline.get());
  // The bin owns the elements from here on. The demultiplexer's outputs stay open, since its pads
  // exist only once data flows; OnDvdPad links them.
  gst_bin_add_many(bin, src, demux, spu, convert, scale, video_sink, nullptr);
  gst_element_link(src, demux);
  gst_element_link_pads(spu, "src", convert, "sink");
  gst_element_link_many(convert, scale, video_sink, nullptr);
  // Captions: the decoder's caption data taken off the pictures and drawn
  // over them, silent until asked for.
  GstElement* extractor = Element("ccextractor");
  GstElement* overlay = extractor ? Element("cc708overlay") : nullptr;
  if (overlay) {
    g_object_set(overlay, "silent", TRUE, nullptr);
    gst_bin_add_many(bin, extractor, overlay, nullptr);
    gst_element_link_pads(extractor, "src", overlay, "video_sink");
    gst_element_link_pads(overlay, "src", spu, "video");
    g_signal_connect(extractor, "pad-added", G_CALLBACK(&OnCaptionPad), overlay);
    captions = overlay;
    caption_extractor = extractor;
  } else if (extractor) {
    // Without an overlay the extractor has no use. caption_extractor stays unset, so OnDvdPad
    // links the video straight to dvdspu.
    gst_object_unref(gst_object_ref_sink(extractor));
  }
  g_signal_connect(demux, "pad-added", G_CALLBACK(&OnDemuxPad), this);
  dvd = std::move(feed);
  // Starts the feeding thread, which reads the player's pipeline for its running time, so the
  // graph has to be complete by now. Its pushes are retried until Preroll gets the source going.
  dvd->SetSource(src);
  return Preroll(error);
}

DvdControl* GstPlayer::Dvd() const { return dvd.get(); }

bool GstPlayer::ShowClosedCaptions(bool on) {
  // There is no overlay when its plugin is missing or no disc was opened with one. Otherwise only
  // its silent switch changes, and the links stay, so this works during playback.
  if (!captions) return false;
  g_object_set(captions, "silent", on ? FALSE : TRUE, nullptr);
  return true;
}

}  // namespace solvan::media::gst
