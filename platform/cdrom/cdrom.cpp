/*
 * Opens a CD drive or CUE image, copies its table of contents into a Disc, and hands out track
 * audio as pull functions. ReadTrack wraps a SectorSource, which fetches one sector at a time and
 * serves it in whatever sizes the caller asks for. Each source shares ownership of its Disc, so
 * the device stays open until the last reader is gone, and sources on one disc take the same mutex
 * while fetching.
 */
#include "platform/cdrom/cdrom.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <strings.h>

namespace solvan::cdrom {

struct Disc::Handle {
  CdIo_t* cdio = nullptr;
  std::mutex m;  // one reader at a time on the device
  ~Handle() {
    if (cdio) cdio_destroy(cdio);
  }
};

namespace {

int DigitSum(int n) {
  int sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

bool EndsWithCue(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".cue") == 0;
}

// Reads sectors through paranoia where the drive allows it (error
// correction, jitter), else straight through libcdio (images).
class SectorSource {
 public:
  SectorSource(std::shared_ptr<Disc> disc, Disc::Handle* handle, int32_t first, int32_t count)
      : disc_(std::move(disc)), handle_(handle), next_(first), end_(first + count) {
    char* messages = nullptr;
    drive_ = cdio_cddap_identify_cdio(handle_->cdio, CDDA_MESSAGE_FORGETIT, &messages);
    if (messages) cdio_cddap_free_messages(messages);
    if (drive_ && cdio_cddap_open(drive_) == 0) {
      paranoia_ = cdio_paranoia_init(drive_);
      // PARANOIA_MODE_FULL includes the never-skip bit; the XOR clears it, so a damaged sector is
      // given up after some retries instead of being retried forever.
      cdio_paranoia_modeset(paranoia_, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
      cdio_paranoia_seek(paranoia_, first, SEEK_SET);
    } else if (drive_) {
      // This close leaves the CdIo_t to Handle, which owns it. With drive_ nulled the destructor
      // does not close again, and with paranoia_ null Fill reads directly.
      cdio_cddap_close_no_free_cdio(drive_);
      drive_ = nullptr;
    }
  }
  ~SectorSource() {
    // Paranoia works on top of the drive, so it is freed first; disc_ is released after this body,
    // so the CdIo_t is still open here.
    if (paranoia_) cdio_paranoia_free(paranoia_);
    if (drive_) cdio_cddap_close_no_free_cdio(drive_);
  }

  size_t Read(uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      if (pending_.empty()) {
        if (next_ >= end_ || !Fill()) break;
      }
      // A 10000-byte request takes four whole sectors (9408 bytes) and 592 bytes of a fifth; the
      // other 1760 wait in pending_ for the next call.
      const size_t n = std::min(size - done, pending_.size() - offset_);
      std::memcpy(data + done, pending_.data() + offset_, n);
      done += n;
      offset_ += n;
      if (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
      }
    }
    return done;
  }

 private:
  bool Fill() {
    std::lock_guard<std::mutex> lk(handle_->m);
    pending_.resize(kSectorBytes);
    if (paranoia_) {
      // The returned buffer belongs to paranoia, so the samples are copied out. Paranoia advances
      // its own position from the initial seek; here next_ only counts towards end_.
      const int16_t* sector = cdio_paranoia_read(paranoia_, nullptr);
      if (!sector) return false;
      std::memcpy(pending_.data(), sector, kSectorBytes);
    } else if (cdio_read_audio_sectors(handle_->cdio, pending_.data(), next_, 1) != DRIVER_OP_SUCCESS) {
      return false;
    }
    ++next_;
    return true;
  }

  std::shared_ptr<Disc> disc_;  // keeps the device open
  Disc::Handle* handle_;
  cdrom_drive_t* drive_ = nullptr;
  cdrom_paranoia_t* paranoia_ = nullptr;
  int32_t next_, end_;
  std::vector<uint8_t> pending_;
  size_t offset_ = 0;
};

}  // namespace

std::string CddbQuery(const std::vector<int32_t>& starts, int32_t lead_out) {
  if (starts.empty()) return {};
  int sum = 0;
  std::string frames;
  for (int32_t start : starts) {
    sum += DigitSum((start + kLeadIn) / kSectorsPerSecond);
    frames += " " + std::to_string(start + kLeadIn);
  }
  const int seconds = (lead_out + kLeadIn) / kSectorsPerSecond;
  const int length = seconds - (starts.front() + kLeadIn) / kSectorsPerSecond;
  // For starts 0, 300 and 526 with lead-out 901, the start seconds 2, 6 and 9 give digit sum 17
  // (0x11), the length is 14 - 2 = 12 (0x0c) and the count 3, hence 11000c03.
  const uint32_t id = (static_cast<uint32_t>(sum % 255) << 24) | (static_cast<uint32_t>(length) << 8) |
                      static_cast<uint32_t>(starts.size());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", id);
  return std::string(hex) + " " + std::to_string(starts.size()) + frames + " " + std::to_string(seconds);
}

std::shared_ptr<Disc> Disc::Open(const std::string& source, std::string* error) {
  // libcdio's own log lines stay out of the program's output.
  static std::once_flag quiet;
  std::call_once(quiet, [] { cdio_log_set_handler([](cdio_log_level_t, const char*) {}); });
  CdIo_t* cdio = EndsWithCue(source) ? cdio_open_cue(source.c_str()) : cdio_open(source.c_str(), DRIVER_DEVICE);
  if (!cdio) {
    if (error) *error = "Cannot open the disc in " + source;
    return nullptr;
  }
  std::shared_ptr<Disc> disc(new Disc());
  disc->handle_ = std::make_unique<Handle>();
  disc->handle_->cdio = cdio;
  const track_t first = cdio_get_first_track_num(cdio);
  const track_t count = cdio_get_num_tracks(cdio);
  // This is not an error: the Disc comes back without tracks and Ready() answers false.
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) return disc;  // no disc in it
  disc->lead_out_ = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
  for (track_t t = first; t < first + count; ++t) {
    Track track;
    track.number = t;
    track.audio = cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO;
    track.start = cdio_get_track_lsn(cdio, t);
    const lsn_t next = t + 1 < first + count ? cdio_get_track_lsn(cdio, static_cast<track_t>(t + 1)) : disc->lead_out_;
    // Clamped at 0 because Bytes() casts to unsigned, where a negative length would become huge.
    track.sectors = std::max<int32_t>(next - track.start, 0);
    disc->tracks_.push_back(track);
  }
  return disc;
}

Disc::~Disc() = default;

std::string Disc::CddbQuery() const {
  std::vector<int32_t> starts;
  for (const Track& t : tracks_) starts.push_back(t.start);
  return cdrom::CddbQuery(starts, lead_out_);
}

TrackReader Disc::ReadTrack(const std::shared_ptr<Disc>& disc, size_t index) {
  if (!disc || index >= disc->tracks_.size() || !disc->tracks_[index].audio) return nullptr;
  const Track& t = disc->tracks_[index];
  auto source = std::make_shared<SectorSource>(disc, disc->handle_.get(), t.start, t.sectors);
  // std::function needs a copyable callable, so the source is shared: copies of one reader
  // continue from a common position.
  return [source](uint8_t* data, size_t size) { return source->Read(data, size); };
}

}  // namespace solvan::cdrom
