// Side by side in one run: 200 JPEG photos of 12 megapixels reduced to fit
// 256 x 256 by the image resizer's five threads into an empty thumbnail
// database (cold), then again from the database (warm), against Debian's
// vipsthumbnail over the same files in one process.
// Goals: cold at least 4 x vips's rate, warm at least 20 x cold; peak memory
// of each phase is reported.
//
// Usage: screens_thumbs_bench [count] (default 200).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/screens/images/image_cache.h"
#include "host/screens/thumbs/image_resizer.h"
#include "host/screens/thumbs/thumbnail_db.h"
#include "platform/gfx/gfx.h"
#include "platform/loop/message_loop.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;

namespace gfx = solvan::gfx;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 4000, kH = 3000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The peak resident size since the last reset, in MiB.
long PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A photo-like picture: gradients with a pattern that changes per file, so
// that no two files encode alike.
void MakePhotos(const std::string& folder, int count, std::vector<std::string>& files) {
  const gfx::ImageCodecInfo* jpeg = gfx::FindEncoder("image/jpeg");
  for (int i = 0; i < count; ++i) {
    gfx::Bitmap photo(kW, kH);
    {
      gfx::Graphics g(photo);
      gfx::LinearGradientBrush sky({0, 0, float(kW), float(kH)}, 0xFF000000u | uint32_t(0x203040 + i * 0x010203),
                                   0xFFF0E0C0u, gfx::LinearGradientMode::ForwardDiagonal);
      g.FillRectangle(sky, {0, 0, float(kW), float(kH)});
      for (int k = 0; k < 40; ++k)
        g.FillEllipse(gfx::SolidBrush(0x80000000u | uint32_t((k * 7919 + i * 104729) & 0xFFFFFF)),
                      gfx::RectF{float((k * 331 + i * 97) % kW), float((k * 211 + i * 53) % kH), 400, 300});
    }
    files.push_back(folder + "p" + std::to_string(i) + ".jpg");
    photo.Save(files.back(), *jpeg, gfx::EncoderParameters::Quality(85));
  }
}

// Every file through the resizer; the seconds until the last notification.
double ResizeAll(const std::vector<std::string>& files, TThumbnailDB& db) {
  TGlobalImageResizer::Options options;
  options.maker = [&db] { return db.GetMaker(); };
  TGlobalImageResizer::Shutdown(options);
  std::set<int32_t> waiting;
  ComPtr<IImageResizer> requester = NewImageResizer([&](IImageResizer*, int32_t tag) { waiting.erase(tag); });
  const TImageFormatResource format;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < int(files.size()); ++i) {
    gfx::Image image;
    gfx::Rect placement;
    if (!requester->Request(std::make_unique<TImageResource>(files[i]), &format, gfx::Rect{0, 0, 256, 256}, i, image,
                            placement, false))
      waiting.insert(i);
  }
  MessageLoop::Instance().RunUntil([&] { return waiting.empty(); }, 3'600'000);
  const double seconds = Seconds(start);
  requester = nullptr;
  TGlobalImageResizer::Shutdown();
  if (!waiting.empty()) std::printf("%zu pictures never arrived\n", waiting.size());
  return seconds;
}

double RunVips(const std::vector<std::string>& files, const std::string& out) {
  std::vector<std::string> args{"vipsthumbnail", "-s", "256x256", "-o", out + "%s.jpg"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const solvan::testing::TempFolder temp("thumbs-bench");
  const std::string root = temp.Path();
  fs::create_directories(root + "photos");
  fs::create_directories(root + "vips");
  std::vector<std::string> files;
  std::printf("making %d photos of %d x %d ...\n", count, kW, kH);
  MakePhotos(root + "photos/", count, files);

  TThumbnailDB::Options options;
  options.cache = std::make_shared<TImageCache>(300);
  double cold = 0, warm = 0;
  long cold_peak = 0, warm_peak = 0;
  {
    TThumbnailDB db(root + "thumbnails/", 65, options);
    ResetPeak();
    cold = ResizeAll(files, db);
    cold_peak = PeakMiB();
    options.cache->Clear();  // hits come from the database files, not from memory
    ResetPeak();
    warm = ResizeAll(files, db);
    warm_peak = PeakMiB();
  }
  const double vips = RunVips(files, root + "vips/");

  const double cold_rate = count / cold, warm_rate = count / warm;
  std::printf("resizer cold : %7.1f pictures/s (%.2f s), peak %ld MiB\n", cold_rate, cold, cold_peak);
  std::printf("resizer warm : %7.1f pictures/s (%.2f s), peak %ld MiB\n", warm_rate, warm, warm_peak);
  if (vips > 0) {
    std::printf("vipsthumbnail: %7.1f pictures/s (%.2f s)\n", count / vips, vips);
    std::printf("cold / vips = %.2f x (goal >= 4)\n", cold_rate / (count / vips));
  } else {
    std::printf("vipsthumbnail did not run\n");
  }
  std::printf("warm / cold = %.2f x (goal >= 20)\n", warm_rate / cold_rate);
  return 0;
}
