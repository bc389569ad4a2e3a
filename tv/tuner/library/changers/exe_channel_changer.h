// The program changer: runs a program that tells the set-top box the channel.
#pragma once

#include <string>

#include "tv/tuner/library/changers/stv_channel_changer.h"

namespace solvan::tv::changers {

class TExeChannelChanger : public TSTVChannelChanger {
 public:
  // "exe-changer-file" must name an existing file; "exe-changer-params" is
  // the parameter text.
  explicit TExeChannelChanger(ISolvanItem* properties);

  // Starts the program with the parameters, every "{channel}" (any case)
  // replaced by the formatted channel, split with the shell's quoting but
  // never run by a shell, in the program's folder. Does not wait for it;
  // the message loop reaps it when it ends.
  void SetChannel(int32_t channel) override;

  const std::string& ProgramFile() const { return program_file_; }
  const std::string& ProgramParameters() const { return program_parameters_; }

 private:
  std::string program_file_;
  std::string program_parameters_;
};

}  // namespace solvan::tv::changers
