// The library browsing module's screen logic: keeps the main screen's titles,
// action states and the selected entry's values in step with the view
// navigator that the views control browses, routes the screen's actions and
// control events, and re-reads the library when another plug-in changes it.
//
// Items open on a details screen (or play through it or the launcher rules);
// from there the user steps through the list, deletes an item's file and
// entry after a confirmation pop-up, and edits its tags on a screen of their
// own. The search page searches the section.
//
// Threading: the host's user-interface thread only, inside message delivery;
// the navigator and section objects live there too.
#pragma once

#include <string>

#include "interfaces/host.h"
#include "interfaces/library.h"
#include "interfaces/menu.h"
#include "interfaces/menu_views.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/com/com_base.h"

namespace solvan::mediamodules {

class TMediaModuleClass {
 public:
  explicit TMediaModuleClass(ISolvanSystem* system);

  void ReadSettings(ISolvanItem* settings);
  void LoadState(ISolvanItem* state);
  void SaveState(ISolvanItem* state);
  // False, doing nothing more, without a section or a screen.
  bool Start(ISLSection* section, ISolvanScreen* screen);
  void HandleMessage(ISolvanSystem* system, ISolvanMessage* message, bool* pass_on);

  void UpdateScreen();
  void PublishSelection();
  void UpdateTitles();
  void UpdateActions();
  // An empty name or the browsed section's (letter case aside) re-reads it.
  void Refresh(const std::string& section_name);

 private:
  bool FromScreen(ISolvanMessage* message, ISolvanScreen* screen) const;
  bool FromControl(ISolvanMessage* message, ISolvanControl* control) const;
  bool MainScreenMessage(ISolvanMessage* message, const std::string& subject);
  void ScreenAction(ISolvanMessage* message);
  void ViewsEvent(ISolvanMessage* message, const std::string& subject);
  std::string Page() const;
  void ShowPage(const std::string& page);
  int32_t ViewsCount() const;
  void FocusPrevious();
  ISolvanItem* Data() const;

  // Items, details, search and tag editing.
  void FillSearchTags();
  void ChooseSearchTag(ISolvanItem* entry);
  void OpenItem(ISolvanMenu* list, const std::string& command);
  bool SearchMessage(ISolvanMessage* message);
  void Search();
  void FillItem(ISLItem* item, ISolvanItem* entry);
  void QueueView();
  bool ItemScreenMessage(ISolvanMessage* message);
  void DetailsMessage(ISolvanMessage* message);
  void StepDetails(int32_t step);
  void FillDetails();
  void FillKeepUntil(ISolvanItem* data);
  void FillResume(ISolvanItem* data);
  // The details screen after a refresh.
  void UpdateDetails();
  void ConfirmDelete();
  void ConfirmationMessage(ISolvanMessage* message);
  // False, after telling the user, when the file stays.
  bool DeleteMediaFile(const std::string& file, bool to_recycle_bin);
  void EditTags();
  void TagEditingMessage(ISolvanMessage* message);
  void SaveTags();
  void ChangeTag(ISolvanMessage* message);
  solvan::com::ComPtr<ISolvanItem> DetailsData() const;
  // Null when the screen cannot be made.
  solvan::com::ComPtr<ISolvanScreen> OpenScreen(const std::string& name) const;
  std::string SectionName() const;
  std::string Translated(const std::string& text) const;
  void SetSubtitle(const std::string& text);

  template <class I>
  using Ptr = solvan::com::ComPtr<I>;

  std::string blank_tag_text_;
  std::string default_image_;
  std::string play_action_;
  std::string detail_screen_tag_;
  std::string detail_screen_;
  std::string subtitle_tag_;
  bool skip_single_ = true;
  bool select_plays_ = false;
  std::string launcher_rules_;
  std::string default_view_;
  Ptr<ISolvanSystem> system_;
  Ptr<ISLSection> section_;
  Ptr<ISLViewNavigator> navigator_;
  Ptr<ISolvanScreen> main_screen_;
  Ptr<ISolvanViews> views_;
  Ptr<ISolvanPages> pages_;
  Ptr<ISolvanLabel> search_label_;
  Ptr<ISolvanMenu> search_results_;
  Ptr<ISolvanScreen> details_screen_;
  Ptr<ISolvanScreen> confirmation_screen_;
  Ptr<ISolvanScreen> tag_editing_screen_;
  Ptr<ISolvanMenu> search_tags_menu_;
  Ptr<ISolvanUpDown> views_updown_;
  std::string search_type_ = "contains";
  std::string search_tag_ = "<all>";
  Ptr<ISolvanMenu> details_list_;
  Ptr<ISolvanItem> detail_item_;
  bool delete_to_recycle_bin_ = false;
  bool starting_ = false;
};

}  // namespace solvan::mediamodules
