// The queue as an item list for other plug-ins: a live view of the engine's
// queue, not a copy. The engine clears the link when it goes, so a holder
// that keeps the interface after the player closed gets an error result
// ("The music player is not running") from every call instead of a call
// into freed memory.
//
// Threading: user-interface thread only, as the engine.
#pragma once

#include <memory>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

class TMusicPlayer;

namespace solvan::music {

// What the engine and its queue interfaces share; Engine is null once the
// engine is gone.
struct TEngineLink {
  TMusicPlayer* Engine = nullptr;
};

}  // namespace solvan::music

class TSolvanMusicPlaylist final : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanItemList> {
 public:
  explicit TSolvanMusicPlaylist(std::shared_ptr<solvan::music::TEngineLink> link);
  ~TSolvanMusicPlaylist() override;

  HRESULT get_Count(int32_t* count) override;
  // A play list adds its entries.
  HRESULT Add(ISolvanItem* item) override;
  // The queue entry itself: a change to it shows in the queue.
  HRESULT get_Items(int32_t index, ISolvanItem** item) override;
  HRESULT Delete(int32_t index) override;
  // Stops playback too.
  HRESULT Clear() override;
  HRESULT Find(const std::string& name, const solvan::oleauto::Variant& value, ISolvanItem** item) override;
  HRESULT IndexOf(const std::string& name, const solvan::oleauto::Variant& value, int32_t* index) override;
  // Nil: the queue makes no empty entries.
  HRESULT AddNew(ISolvanItem** item) override;
  // A deep copy, unlinked from the queue.
  HRESULT Clone(ISolvanItemList** list) override;
  HRESULT AddCopiesOf(ISolvanItemList* other) override;
  HRESULT Exchange(int32_t index1, int32_t index2) override;

 private:
  // The engine; throws when it is gone.
  TMusicPlayer& Engine() const;

  std::shared_ptr<solvan::music::TEngineLink> link_;
};
