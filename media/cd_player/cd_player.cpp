// The audio CD module: the tracks of the audio CDs in the drives as a menu,
// named through the CD information service and played, queued and
// unqueued through the music player. While its screen is open it can hold
// back the disc auto-play service.
//
// Threading: everything runs on the user-interface thread inside message
// delivery.
#include <cctype>
#include <string>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/variant_utils.h"
#include "interfaces/discs.h"
#include "interfaces/menu.h"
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

namespace {

// The one setting of the module. While it is off, Start turns the disc auto-play service off for
// audio CDs and Stop turns it on again; while it is on, neither message is sent.
const PropertyTable kProperties{
    {"autoplay", "Play CD automatically", "bool", Variant(false),
     "If checked, the CD player will begin playing a CD as soon as it is inserted."},
};

// A missing name yields an empty text and not an error, so callers can test for emptiness or
// convert with a default of their own.
Variant ItemValue(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(""), &value));
  return value;
}

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

// Names made of digits only: the track lengths of "music.cd-tracks", which
// must not pass for track titles.
bool IsNumber(const std::string& name) {
  // Without this test an empty name would run through the loop unopposed and count as a number.
  if (name.empty()) return false;
  // The characters are taken as unsigned because std::isdigit is undefined for negative values,
  // which a plain char above 127 can have.
  for (unsigned char c : name)
    if (!std::isdigit(c)) return false;
  return true;
}

// Copies source's values into target; either may be an item or a message.
template <class Target, class Source>
void CopyValues(Target* target, Source* source, bool numbers = true) {
  int32_t count = 0;
  OleCheck(source->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(source->get_Names(i, &name));
    // Only names made wholly of digits are skipped: "1" is dropped, while "1.artist" or "count"
    // still goes across.
    if (!numbers && IsNumber(name)) continue;
    OleCheck(source->get_Values(Variant(name), &value));
    OleCheck(target->put_Values(Variant(name), value));
  }
}

std::string Upper(std::string text) {
  // The inner cast keeps std::toupper within its defined range for characters above 127; the outer
  // one brings its int result back to char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Keeps one entry per reported drive and shows one of them as the track menu. A "music.cd-tracks"
// report fills the entry and sends the disc's query text to the information service; an exact
// match leads to a request for details, and their answer writes the titles into the same entry.
// Refill then builds the menu from the entry, and the menu's items are in turn what is sent to the
// music player. The queue marks come from a separate copy of the player's queue, matched to the
// menu by "file".
class TCDPlayer final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TCDPlayer() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TCDPlayer;
    using M = ISolvanMessage*;
    // Built once, on the first message, and shared by all instances; the handlers therefore
    // capture nothing and get the instance as an argument.
    static const SubjectTable<void (*)(Self&, M)> kSubjects{
        {"plugin.loaded", [](Self& self, M) { self.Start(); }},
        {"plugin.closing", [](Self& self, M) { self.Stop(); }},
        {"music.event.queue-changed", [](Self& self, M) {
           // The event is only a signal. The whole queue is asked for again, and its answer
           // arrives as "music.queue" in QueueReported.
           if (self.Running()) self.Send("music.send-queue");
         }},
        {"music.queue", [](Self& self, M m) { self.QueueReported(m); }},
        {"music.event.current-item-changed", [](Self& self, M m) { self.CurrentItemChanged(m); }},
        {"music.event.disk-changed", [](Self& self, M m) { self.DiskChanged(m); }},
        {"music.cd-tracks", [](Self& self, M m) { self.DiscUpdate(m); }},
        {"cdinfo.result.query", [](Self& self, M m) { self.QueryAnswer(m); }},
        {"cdinfo.result.get-details", [](Self& self, M m) { self.DetailsAnswer(m); }},
        {"action", [](Self& self, M m) { self.ScreenAction(m); }},
        {"command", [](Self& self, M m) { self.MenuCommand(m); }},
    };
    // The result of the dispatch is dropped, so the method returns false whether or not a handler
    // ran.
    kSubjects.Dispatch(FoldedSubject(message), *this, message);
    return false;
  }

 private:
  // The handlers of music, CD information and user messages test this first, because the lists and
  // items they use are made in Start after the screen.
  bool Running() const { return screen_ != nullptr; }
  bool Autoplay() const { return Settings().Bool("autoplay"); }

  void Start() {
    ISolvanSystem* system = System();
    // A call that succeeds but gives no screen counts as a failure too. screen_ is then left null,
    // so Running() stays false and later messages are ignored while the module closes.
    if (FAILED(system->NewScreen("CDPlayer", nullptr, screen_.put())) || !screen_) {
      screen_ = nullptr;
      OleCheck(system->CloseMe());
      return;
    }
    ComPtr<ISolvanControl> control;
    // A theme without a "menu" control leaves menu_ null. The module still runs: MenuCount gives
    // 0, and Refill and RefreshQueueMarks do nothing.
    if (SUCCEEDED(screen_->get_Controls("menu", control.put())) && control) menu_ = control.As<ISolvanMenu>();
    OleCheck(system->LoadState(state_.put()));
    // The choice between playing at once and queueing is restored from the saved state; with
    // nothing saved it is "plays".
    OleCheck(screen_->put_ActionState("select", ItemText(state_.get(), "select", "plays")));
    // These three must exist before the requests below go out, since the handlers of the answers
    // check only Running() and then use them.
    OleCheck(system->NewItemList(queue_.put()));
    OleCheck(system->NewItemList(discs_.put()));
    OleCheck(system->NewItem(current_.put()));
    for (const char* mask : {"music.event.queue-changed", "music.event.disk-changed", "music.event.current-item-changed"})
      OleCheck(system->AddSubjectMask(mask));
    // The answers to these requests fill the queue copy, the current item and the disc entries;
    // until they come, the screen shows no tracks.
    Send("music.send-queue");
    Send("music.send-state");
    Send("music.get-cd-tracks");
    drive_.clear();
    UpdateLabels();
    if (!Autoplay()) Send("autoplay.cd.enable", {{"enable", Variant(false)}});
    // Hidden until DiscUpdate has entries for at least two drives.
    OleCheck(screen_->put_ActionVisible("next-drive", VARIANT_FALSE));
    OleCheck(screen_->Show());
  }

  void Stop() {
    // With no screen there is no "select" state to read, and state_ was never loaded, so nothing
    // is saved.
    if (screen_) {
      std::string select;
      OleCheck(screen_->get_ActionState("select", &select));
      Put(state_.get(), "select", Variant(select));
      OleCheck(System()->SaveState(state_.get()));
    }
    if (!Autoplay()) Send("autoplay.cd.enable", {{"enable", Variant(true)}});
  }

  // A message of the plug-in with values and, when given, an item list.
  ComPtr<ISolvanMessage> Message(const std::string& subject, ISolvanItem* values = nullptr) {
    ComPtr<ISolvanMessage> message = NewMessage(subject);
    // Without values the message is returned as NewMessage made it, and the caller adds its items
    // through ListOf.
    if (values) CopyValues(message.get(), values);
    return message;
  }
  // Gives the list that belongs to the message, so items added to it afterwards go out when the
  // message is sent.
  static ComPtr<ISolvanItemList> ListOf(ISolvanMessage* message) {
    ComPtr<ISolvanItemList> list;
    OleCheck(message->get_Lists(list.put()));
    return list;
  }

  // Finds the first link between an answer and a drive, by "drive" or by "cddb-query". The result
  // is the entry in discs_ itself, so writing to it changes what Refill shows. It is null before
  // Start has made the list, and callers also test for null when no entry matches.
  ComPtr<ISolvanItem> Entry(const std::string& name, const std::string& value) const {
    if (!discs_) return nullptr;
    ComPtr<ISolvanItem> entry;
    OleCheck(discs_->Find(name, Variant(value), entry.put()));
    return entry;
  }
  int32_t DiscCount() const {
    int32_t count = 0;
    if (discs_) OleCheck(discs_->get_Count(&count));
    return count;
  }
  int32_t MenuCount() const {
    int32_t count = 0;
    if (menu_) OleCheck(menu_->get_Count(&count));
    return count;
  }

  void QueueReported(ISolvanMessage* message) {
    if (!Running()) return;
    // Each report replaces the copy as a whole, so a track that left the queue loses its mark in
    // the refresh below.
    OleCheck(queue_->Clear());
    ComPtr<ISolvanItemList> items = ListOf(message);
    int32_t count = 0;
    OleCheck(items->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item, copy;
      OleCheck(items->get_Items(i, item.put()));
      OleCheck(queue_->AddNew(copy.put()));
      CopyValues(copy.get(), item.get());
    }
    RefreshQueueMarks();
  }

  void CurrentItemChanged(ISolvanMessage* message) {
    if (!Running()) return;
    // Cleared first, so that an event without a "file" does not leave the former track marked as
    // playing.
    OleCheck(current_->Clear());
    CopyValues(current_.get(), message);
    RefreshQueueMarks();
  }

  void DiskChanged(ISolvanMessage* message) {
    if (!Running()) return;
    ComPtr<ISolvanMessage> ask = NewMessage("music.get-cd-tracks");
    // The values of the event go along with the request, so that it concerns the same drive as the
    // event.
    CopyValues(ask.get(), message);
    OleCheck(ask->Send());
  }

  // Starts a drive's entry afresh at each report. Clearing also removes "have-info" and the
  // titles, so a changed disc shows "Track 1", "Track 2" and so on until its own details arrive.
  void DiscUpdate(ISolvanMessage* message) {
    if (!Running()) return;
    const std::string drive = TextValue(message, "drive");
    ComPtr<ISolvanItem> entry = Entry("drive", drive);
    if (entry)
      OleCheck(entry->Clear());
    else
      OleCheck(discs_->AddNew(entry.put()));
    // The numbered values of the message are track lengths; in the entry
    // the numbers hold titles only.
    CopyValues(entry.get(), message, false);
    // Entries are never removed, so once a second drive has reported, the action stays visible
    // even if that drive is empty.
    if (DiscCount() > 1) OleCheck(screen_->put_ActionVisible("next-drive", VARIANT_TRUE));
    if (const std::string query = TextValue(message, "cddb-query"); !query.empty())
      Send("cdinfo.query", {{"cddb-query", Variant(query)}});
    // A report for the drive on show is always redrawn, also with a count of 0, which empties the
    // menu. Another drive takes over only if it has tracks and the menu is empty; with E on show,
    // a disc in F only adds an entry.
    if (drive == drive_) {
      Refill();
    } else if (solvan::kit::IntValue(message, "count") > 0 && MenuCount() == 0) {
      drive_ = drive;
      Refill();
    }
  }

  void QueryAnswer(ISolvanMessage* message) {
    if (!Running()) return;
    ComPtr<ISolvanItem> entry = Entry("cddb-query", TextValue(message, "cddb-query"));
    // Answers are dropped when no entry has that query text any more, when the disc already has
    // its names, or when the match is not exact.
    if (!entry || ItemText(entry.get(), "have-info", "no") != "no" || TextValue(message, "match-type") != "exact")
      return;
    ComPtr<ISolvanItemList> matches = ListOf(message);
    int32_t count = 0;
    OleCheck(matches->get_Count(&count));
    if (count < 1) return;
    ComPtr<ISolvanItem> first;
    OleCheck(matches->get_Items(0, first.put()));
    ComPtr<ISolvanMessage> ask = NewMessage("cdinfo.get-details");
    CopyValues(ask.get(), message);
    // Copied after the answer's own values, so that the match decides wherever both carry the same
    // name.
    CopyValues(ask.get(), first.get());
    OleCheck(ask->Send());
  }

  void DetailsAnswer(ISolvanMessage* message) {
    if (!Running()) return;
    ComPtr<ISolvanItem> entry = Entry("cddb-query", TextValue(message, "cddb-query"));
    // The first details win; later ones are ignored until a new report of the drive clears
    // "have-info".
    if (!entry || ItemText(entry.get(), "have-info", "no") == "yes") return;
    Put(entry.get(), "have-info", Variant("yes"));
    for (const char* name : {"album", "artist", "year", "decade"})
      Put(entry.get(), name, solvan::kit::Value(message, name, Variant("")));
    ComPtr<ISolvanItemList> tracks = ListOf(message);
    int32_t count = 0;
    OleCheck(tracks->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> track;
      OleCheck(tracks->get_Items(i, track.put()));
      // The list counts from 0 and the tracks from 1: the item at index 0 fills "1" and
      // "1.artist", the names that Refill and Copy read.
      const std::string n = std::to_string(i + 1);
      Put(entry.get(), n, ItemValue(track.get(), "title"));
      Put(entry.get(), n + ".artist", ItemValue(track.get(), "artist"));
    }
    // Redraws the drive on show, which need not be the one whose details came; the names of the
    // other drive appear once it is switched to.
    Refill();
    UpdateLabels();
  }

  void Refill() {
    if (!menu_) return;
    VARIANT_BOOL had_focus = VARIANT_FALSE;
    // Asked before the menu is cleared, so that it tells where the user was while the tracks were
    // still listed.
    OleCheck(menu_->get_Focused(&had_focus));
    ComPtr<ISolvanItem> entry = Entry("drive", drive_);
    if (!entry) return;
    OleCheck(menu_->Clear());
    const int32_t count = VarToIntDef(ItemValue(entry.get(), "count"), 0);
    const bool named = ItemText(entry.get(), "have-info", "no") == "yes";
    std::string track_word;
    OleCheck(System()->Translate("Track", &track_word));
    for (int32_t n = 1; n <= count; ++n) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu_->Add(item.put()));
      Put(item.get(), "track", Variant(n));
      std::string caption = named ? ItemText(entry.get(), std::to_string(n)) : std::string();
      // A disc named with fewer titles than tracks keeps numbers for the rest.
      if (caption.empty()) caption = track_word + " " + std::to_string(n);
      Put(item.get(), "caption", Variant(caption));
      if (named)
        for (const char* name : {"artist", "album", "year", "decade"}) Put(item.get(), name, ItemValue(entry.get(), name));
      Put(item.get(), "drive", ItemValue(entry.get(), "drive"));
      // For track 2 in drive E this gives "track:E:2:". RefreshQueueMarks compares this text with
      // the queue's "file" values, so both must have the same form.
      Put(item.get(), "file", Variant("track:" + drive_ + ":" + std::to_string(n) + ":"));
      Put(item.get(), "image", Variant("cd-module-icon"));
    }
    // An empty list should not hold the focus, so it goes back to where it was before.
    if (count == 0 && had_focus != VARIANT_FALSE) OleCheck(screen_->FocusPrevious());
    // The new items have no marks yet, and no queue report need follow, so they are marked from
    // the copy at hand.
    RefreshQueueMarks();
    UpdateLabels();
  }

  void RefreshQueueMarks() {
    if (!menu_) return;
    const std::string playing = ItemText(current_.get(), "file");
    const int32_t count = MenuCount();
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu_->get_Items(i, item.put()));
      const std::string file = ItemText(item.get(), "file");
      int32_t at = -1;
      OleCheck(queue_->IndexOf("file", Variant(file), &at));
      // Being in the queue is tested first: a track that is current but not in the queue gets no
      // mark. MenuCommand reads this value to decide whether SELECT removes the track.
      const char* mark = at < 0 ? "" : file == playing ? "playing-indicator-img" : "in-queue-indicator-img";
      Put(item.get(), "in-queue-image", Variant(mark));
    }
  }

  std::string Translated(const std::string& text) const {
    std::string out;
    OleCheck(System()->Translate(text, &out));
    return out;
  }

  // Chooses the text by what is known of the shown drive: no entries at all asks for a disc, a
  // count of 0 does so with the drive, as in " (E:)", an unnamed disc is a "Compact Disc", and a
  // named one shows album and artist.
  void UpdateLabels() {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    // The title, too, so that an album's name does not stay over another disc.
    Put(data.get(), "title", Variant(""));
    Put(data.get(), "subtitle", Variant(""));
    if (DiscCount() == 0) {
      Put(data.get(), "subtitle", Variant(Translated("Please insert an Audio CD")));
    } else if (ComPtr<ISolvanItem> entry = Entry("drive", drive_)) {
      const std::string drive = " (" + ItemText(entry.get(), "drive") + ":)";
      if (VarToIntDef(ItemValue(entry.get(), "count"), 0) == 0) {
        Put(data.get(), "subtitle", Variant(Translated("Please insert an Audio CD") + drive));
      } else if (ItemText(entry.get(), "have-info", "no") != "yes") {
        Put(data.get(), "subtitle", Variant(Translated("Compact Disc") + drive));
      } else {
        Put(data.get(), "title", ItemValue(entry.get(), "album"));
        Put(data.get(), "subtitle", ItemValue(entry.get(), "artist"));
      }
    }
    OleCheck(screen_->put_ActionVisible("copy", solvan::oleauto::ToVariantBool(MenuCount() > 0)));
  }

  bool SelectPlays() {
    std::string state;
    OleCheck(screen_->get_ActionState("select", &state));
    return state == "plays";
  }

  static void MarkForPlayer(ISolvanItem* track) {
    Put(track, "otitle", Variant("logo-cdplayer"));
    Put(track, "image", Variant("cd-coverart"));
  }

  // SELECT on a marked track takes it out of the queue. On an unmarked one it adds the track,
  // clearing the queue first if the "select" state is "plays". PLAY always clears the queue and
  // plays that track alone, marked or not.
  void MenuCommand(ISolvanMessage* message) {
    if (!Running()) return;
    // Upper case makes the comparisons below independent of how the sender wrote the command.
    const std::string command = Upper(TextValue(message, "command"));
    VARIANT_BOOL yes = VARIANT_FALSE;
    if (menu_) OleCheck(message->IsFromControl(ComPtr<ISolvanMenu>(menu_).As<ISolvanControl>().get(), &yes));
    if (!yes) {
      // Back past the track menu leaves the screen: the remote has no other way out.
      VARIANT_BOOL from_screen = VARIANT_FALSE;
      OleCheck(message->IsFromScreen(screen_.get(), &from_screen));
      if (from_screen && command == "BACK") OleCheck(System()->CloseMe());
      return;
    }
    if (command == "BACK") {
      OleCheck(screen_->FocusPrevious());
      return;
    }
    if (command != "SELECT" && command != "PLAY") return;
    ComPtr<ISolvanItem> track;
    OleCheck(menu_->get_Selected(track.put()));
    if (!track) return;
    // This changes the menu item itself, so its picture in the list changes too; PlayAll marks
    // only the copies it sends.
    MarkForPlayer(track.get());
    if (command == "SELECT" && !ItemText(track.get(), "in-queue-image").empty()) {
      OleCheck(Message("music.remove-from-queue", track.get())->Send());
      return;
    }
    if (command == "PLAY" || SelectPlays()) Send("music.clear-queue");
    ComPtr<ISolvanMessage> add = Message("music.add-to-queue");
    ComPtr<ISolvanItem> copy;
    OleCheck(ListOf(add.get())->AddNew(copy.put()));
    CopyValues(copy.get(), track.get());
    OleCheck(add->Send());
    Send("music.play");
  }

  void ScreenAction(ISolvanMessage* message) {
    if (!Running()) return;
    const std::string action = TextValue(message, "action");
    if (action == "play-all") {
      PlayAll();
    } else if (action == "next-drive") {
      const int32_t count = DiscCount();
      if (drive_.empty() || count < 2) return;
      int32_t at = -1;
      OleCheck(discs_->IndexOf("drive", Variant(drive_), &at));
      if (at < 0) return;
      ComPtr<ISolvanItem> next;
      // The modulo leads from the last drive to the first: with two entries, index 1 gives (1 + 1)
      // % 2 = 0.
      OleCheck(discs_->get_Items((at + 1) % count, next.put()));
      drive_ = ItemText(next.get(), "drive");
      Refill();
    } else if (action == "copy") {
      Copy();
    }
  }

  void PlayAll() {
    if (MenuCount() == 0) return;
    if (SelectPlays()) Send("music.clear-queue");
    // All tracks travel in one message, in menu order.
    ComPtr<ISolvanMessage> add = Message("music.add-to-queue");
    ComPtr<ISolvanItemList> list = ListOf(add.get());
    for (int32_t i = 0; i < MenuCount(); ++i) {
      ComPtr<ISolvanItem> item, copy;
      OleCheck(menu_->get_Items(i, item.put()));
      OleCheck(list->AddNew(copy.put()));
      CopyValues(copy.get(), item.get());
      MarkForPlayer(copy.get());
    }
    OleCheck(add->Send());
    Send("music.play");
  }

  // No plug-in takes the copy yet: the request says which disc and titles.
  void Copy() {
    ComPtr<ISolvanItem> entry = Entry("drive", drive_);
    if (!entry) return;
    const int32_t count = VarToIntDef(ItemValue(entry.get(), "count"), 0);
    if (count <= 0) return;
    ComPtr<ISolvanMessage> copy = Message("music.cd-copier.start-copy", entry.get());
    ComPtr<ISolvanItemList> list = ListOf(copy.get());
    for (int32_t n = 1; n <= count; ++n) {
      ComPtr<ISolvanItem> track;
      OleCheck(list->AddNew(track.put()));
      Put(track.get(), "track", Variant(n));
      // Empty for a disc without details; the "Track 1" captions of the menu are not passed off as
      // titles.
      Put(track.get(), "title", Variant(ItemText(entry.get(), std::to_string(n))));
      Put(track.get(), "artist", Variant(ItemText(entry.get(), std::to_string(n) + ".artist")));
    }
    OleCheck(copy->Send());
  }

  // Not null only once Start has got its screen; Running() rests on this.
  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanMenu> menu_;
  // state_ keeps the "select" choice between sessions; current_ holds the values of the last
  // current-item event.
  ComPtr<ISolvanItem> state_, current_;
  // queue_ is a copy of the player's last reported queue; discs_ has one entry per drive, found by
  // "drive".
  ComPtr<ISolvanItemList> queue_, discs_;
  // The drive on show, and the key of its entry in discs_. It is empty until a drive with tracks
  // reports.
  std::string drive_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TCDPlayer, CLSID_CDPlayer, "CDPlayer", "")
