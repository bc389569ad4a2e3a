// The USB-UIRT changer: transmits the channel's digits as the Pronto codes
// of a code file through the USB-UIRT driver library.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>

#include "tv/tuner/library/changers/driver_library.h"
#include "tv/tuner/library/changers/stv_channel_changer.h"
#include "tv/tuner/library/changers/usbuirt_driver.h"

namespace solvan::tv::changers {

// A code file: an XML document whose root, of any name, holds the codes as
// the text of its children "CHANNEL0".."CHANNEL9" and "ENTER". Read without
// network access, external entities or DTD loading.
class TUSBUIRTCodeFile {
 public:
  // Raises "Failed to open USBUIRT code file "%s" : %s".
  explicit TUSBUIRTCodeFile(const std::string& path);
  // For bytes already read; false with the parser's message when malformed.
  static std::unique_ptr<TUSBUIRTCodeFile> Parse(const std::string& bytes, std::string* error);

  // The text of the root's first child of that name; none when it has none.
  std::optional<std::string> Code(const std::string& name) const;

 private:
  TUSBUIRTCodeFile() = default;
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc_{nullptr, xmlFreeDoc};
};

class TUSBUIRTChannelChanger : public TSTVChannelChanger {
 public:
  // Reads "code-file" and "repeat-count" (1), loads the driver from the
  // install root's "tv/tuning/" folder and opens the device.
  explicit TUSBUIRTChannelChanger(ISolvanItem* properties);
  ~TUSBUIRTChannelChanger() override;

  // Transmits "CHANNEL<digit>" per digit, then "ENTER" when SendEnter; the
  // driver's inactivity wait of ChangeDelay spaces them.
  void SetChannel(int32_t channel) override;

  int32_t RepeatCount() const { return repeat_count_; }

 private:
  void Transmit(const std::string& name);

  TUSBUIRTCodeFile codes_;
  int32_t repeat_count_ = 1;
  TDriverLibrary library_;
  UUIRTOpenFn open_{};
  UUIRTCloseFn close_{};
  UUIRTTransmitIRFn transmit_{};
  UUIRTHandle device_ = nullptr;
};

}  // namespace solvan::tv::changers
