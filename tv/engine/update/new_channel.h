// TTVNewChannel: how an import makes a channel known to the listings. Save
// adds the channel when its external id is new and otherwise finds the
// stored one, which an import never changes; either way ID then holds the
// channel's row id. Every outcome counts in the session's channel counters.
//
// Threading: used on the update's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "tv/engine/object/tv_object.h"
#include "tv/engine/update/update_session.h"

class TTVNewChannel final : public TSolvanTVImpl<ITVNewChannel> {
 public:
  explicit TTVNewChannel(solvan::com::ComPtr<ITVListingsUpdateSession> session);

  HRESULT get_ID(int32_t* Value) override;
  HRESULT put_ID(int32_t Value) override;
  HRESULT get_Number(int32_t* Value) override;
  HRESULT put_Number(int32_t Value) override;
  HRESULT get_ExternalID(std::string* Value) override;
  HRESULT put_ExternalID(const std::string& Value) override;
  HRESULT get_ShortName(std::string* Value) override;
  HRESULT put_ShortName(const std::string& Value) override;
  HRESULT get_LongName(std::string* Value) override;
  HRESULT put_LongName(const std::string& Value) override;
  HRESULT get_Network(std::string* Value) override;
  HRESULT put_Network(const std::string& Value) override;
  HRESULT get_Frequency(std::string* Value) override;
  HRESULT put_Frequency(const std::string& Value) override;
  HRESULT get_ImageID(std::string* Value) override;
  HRESULT put_ImageID(const std::string& Value) override;
  HRESULT Clear() override;
  HRESULT Save(TV_CHANNEL_SAVE_RESULT* Result) override;

 private:
  TV_CHANNEL_SAVE_RESULT DoSave();

  solvan::com::ComPtr<ITVListingsUpdateSession> session_;
  int32_t id_ = 0;
  int32_t number_ = 0;
  std::string external_id_, short_name_, long_name_, network_, frequency_, image_id_;
};
