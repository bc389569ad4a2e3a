/*
 * Serves the engine's queue as an item list whose calls reach the engine through a shared link.
 * Each operation runs inside Safe and asks Engine() for the player at that moment, so a vanished
 * engine shows up as an exception there. Changes go through the player's own methods, which keep
 * the position right and send the events, while lookups go straight to the queue.
 */
#include "players/music/engine/music_playlist.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "foundation/install_folders.h"
#include "foundation/objects/item_list.h"
#include "players/music/engine/music_player.h"

using solvan::com::ComPtr;
using solvan::music::TEngineLink;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

TSolvanMusicPlaylist::TSolvanMusicPlaylist(std::shared_ptr<TEngineLink> link)
    : TSolvanIntfImpl(ISolvanItemList::kIID, true), link_(std::move(link)) {
  DebugTrace("SOLVAN:MUSIC: PLAYLIST INTERFACE CREATED");
}

TSolvanMusicPlaylist::~TSolvanMusicPlaylist() { DebugTrace("SOLVAN:MUSIC: PLAYLIST INTERFACE DESTROYED"); }

// Call this only inside Safe, because it throws. The reference is good for the current call and
// must not be stored.
TMusicPlayer& TSolvanMusicPlaylist::Engine() const {
  if (!link_ || !link_->Engine) throw std::runtime_error("The music player is not running");
  return *link_->Engine;
}

HRESULT TSolvanMusicPlaylist::get_Count(int32_t* count) {
  return Safe([&] { *count = Engine().Count(); }, count);
}

HRESULT TSolvanMusicPlaylist::Add(ISolvanItem* item) {
  return Safe([&] { Engine().AddItem(item, true); });
}

HRESULT TSolvanMusicPlaylist::get_Items(int32_t index, ISolvanItem** item) {
  // OleCheck turns a failed result into an exception, so Safe sees the failure instead of it being
  // lost in the lambda.
  return Safe([&] { OleCheck(Engine().Queue()->get_Items(index, item)); }, item);
}

HRESULT TSolvanMusicPlaylist::Delete(int32_t index) {
  // RemoveAt ignores an index out of range and a player that is shut down, so neither raises an
  // error here.
  return Safe([&] { Engine().RemoveAt(index); });
}

HRESULT TSolvanMusicPlaylist::Clear() {
  return Safe([&] { Engine().ClearQueue(true); });
}

HRESULT TSolvanMusicPlaylist::Find(const std::string& name, const Variant& value, ISolvanItem** item) {
  return Safe([&] { OleCheck(Engine().Queue()->Find(name, value, item)); }, item);
}

HRESULT TSolvanMusicPlaylist::IndexOf(const std::string& name, const Variant& value, int32_t* index) {
  return Safe([&] { *index = Engine().Queue()->IndexOfValue(name, value); }, index);
}

HRESULT TSolvanMusicPlaylist::AddNew(ISolvanItem** item) {
  // Engine() is called only for its check, so a missing engine is still an error and not just a
  // nil item.
  return Safe([&] { Engine(); }, item);
}

HRESULT TSolvanMusicPlaylist::Clone(ISolvanItemList** list) {
  return Safe([&] { OleCheck(Engine().Queue()->Clone(list)); }, list);
}

HRESULT TSolvanMusicPlaylist::AddCopiesOf(ISolvanItemList* other) {
  return Safe([&] {
    TMusicPlayer& engine = Engine();
    const auto start = std::chrono::steady_clock::now();
    // AddList expands play lists, ignores a null list and sends one queue event for the whole
    // batch.
    engine.AddList(other);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    DebugTraceFmt("SOLVAN:MUSIC: PLAYLIST ADD FROM LIST TOOK %1.3n", {took.count()});
  });
}

HRESULT TSolvanMusicPlaylist::Exchange(int32_t index1, int32_t index2) {
  return Safe([&] { Engine().Exchange(index1, index2); });
}
