/*
 * Shows one page of cells at a time and reports each change with a "hide" and a "show" message.
 * Plug-ins calling TPagesControlIntf, bus subjects in HandleMessage and the first AddPage all
 * change the page through ShowPage, which keeps CurrentPage, the visibility of the cells and the
 * remembered focus in step. Setting CurrentPage directly would bypass all three. PageHistory is
 * touched only by the interface's push and pop.
 */
#include "host/screens/controls/pages_control.h"

#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/control_interface.h"
#include "host/screens/controls/item_values.h"
#include "foundation/plugin_kit/subject_table.h"
#include "interfaces/screens.h"
#include "platform/ui/form.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;

namespace ui = solvan::ui;

namespace {

// Keeps a typed pointer beside the base link; methods must go through Pages(), which checks that
// link before using the pointer.
class TPagesControlIntf : public TControlInterfaceOf<ISolvanPages> {
 public:
  explicit TPagesControlIntf(TPagesControl* pages) : TControlInterfaceOf(pages), pages_(pages) {}

  HRESULT get_Page(std::string* name) override {
    return Safe([&] { *name = Pages().CurrentPage; }, name);
  }
  HRESULT put_Page(const std::string& name) override {
    return Safe([&] { Pages().ShowPage(name); });
  }
  HRESULT get_PageIndex(int32_t* index) override {
    return Safe([&] { *index = Pages().IndexOfPage(Pages().CurrentPage); }, index);
  }
  HRESULT put_PageIndex(int32_t index) override {
    return Safe([&] {
      TPagesControl& p = Pages();
      // An index out of range leaves the page as it is and still reports success.
      if (index >= 0 && index < static_cast<int32_t>(p.Pages().size())) p.ShowPage(p.Pages()[size_t(index)].Name);
    });
  }
  HRESULT get_PageCount(int32_t* count) override {
    return Safe([&] { *count = static_cast<int32_t>(Pages().Pages().size()); }, count);
  }
  HRESULT PushPage() override {
    return Safe([&] {
      TPagesControl& p = Pages();
      // The front of the history is its top, so PopPage returns to the page pushed last. Pushing
      // does not change the page shown.
      p.PageHistory.insert(p.PageHistory.begin(), p.CurrentPage);
    });
  }
  HRESULT PopPage(VARIANT_BOOL* popped) override {
    return Safe(
        [&] {
          TPagesControl& p = Pages();
          if (p.PageHistory.empty()) {
            *popped = VARIANT_FALSE;
            return;
          }
          const std::string name = p.PageHistory.front();
          // The entry is removed once ShowPage has returned, so an exception there leaves it in
          // the history. An entry naming the current page is still consumed and counts as popped,
          // though nothing changes on screen.
          p.ShowPage(name);
          p.PageHistory.erase(p.PageHistory.begin());
          *popped = VARIANT_TRUE;
        },
        popped);
  }

 private:
  // Checks the link first, so a freed control is never touched.
  TPagesControl& Pages() const {
    Control();
    return *pages_;
  }
  TPagesControl* pages_;
};

}  // namespace

TPagesControl::TPagesControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "pages";
}

ComPtr<ISolvanControl> TPagesControl::CreateInterface() {
  return ComPtr<ISolvanPages>(MakeCom<TPagesControlIntf>(this));
}

int TPagesControl::IndexOfPage(const std::string& name) const {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (SameText(pages_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

void TPagesControl::AddPage(const std::string& name, TCellsControl* cells) {
  pages_.push_back({name, cells, nullptr});
  // Hidden before it gets its parent, so a page added behind the current one does not appear on
  // top of it.
  cells->Hide();
  cells->SetParent(this);
  if (pages_.size() == 1) ShowPage(name);
}

// Compares addresses only and never dereferences the pointer, because a remembered control may
// already have been freed.
bool TPagesControl::StillOwned(const ui::Control* control) const {
  if (control == nullptr || Owner() == nullptr) return false;
  for (const ui::Control* c : Owner()->Components())
    if (c == control) return true;
  return false;
}

// The message names CurrentPage as it stands, so ShowPage must send "hide" before changing it and
// "show" afterwards.
void TPagesControl::SendPageEvent(const char* event) {
  if (ComPtr<ISolvanMessage> m = NewControlMessage(event)) {
    OleCheck(m->put_Values(Variant("page"), Variant(CurrentPage)));
    OleCheck(m->Send());
  }
}

void TPagesControl::ShowPage(const std::string& name) {
  // With "Home" current, asking for "home" passes this test: both events are sent, the same page
  // is hidden and shown again, and CurrentPage takes the new spelling.
  if (name == CurrentPage || IndexOfPage(name) < 0) return;
  if (!CurrentPage.empty()) SendPageEvent("hide");
  CurrentPage = name;
  ui::Form* form = GetForm();
  for (TPage& page : pages_) {
    if (!page.PageCells->Visible()) continue;
    // Noted before the page is hidden. It is whatever control the form has active, which need not
    // belong to this page.
    page.LastFocused = form != nullptr ? form->ActiveControl() : nullptr;
    page.PageCells->Hide();
  }
  TPage& shown = pages_[size_t(IndexOfPage(CurrentPage))];
  shown.PageCells->Show();
  if (form != nullptr) {
    // A control freed since (a template removal) is no longer among the panel's.
    ui::Control* last = StillOwned(shown.LastFocused) ? shown.LastFocused : nullptr;
    if (last != nullptr && last->CanFocus() && last->TabStop()) last->SetFocus();
    // Moves the focus on only when nothing holds it, so a control active elsewhere on the form
    // keeps it.
    if (form->ActiveControl() == nullptr) form->FocusNext(true);
  }
  SendPageEvent("show");
}

bool TPagesControl::HandleMessage(ISolvanSystem*, ISolvanMessage* message) {
  if (message == nullptr) return true;
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  using Self = TPagesControl;
  // Built once and shared by all pages controls, which is why the handlers capture nothing and get
  // the control passed in. Subjects are folded before the lookup, so keys must be lower case.
  static const solvan::kit::SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
      {"control.set-page",
       [](Self& self, ISolvanMessage* m) {
         const std::string page = solvan::controls::ItemText(m, "page");
         if (!page.empty()) self.ShowPage(page);
       }},
      {"control.next-page",
       [](Self& self, ISolvanMessage*) {
         if (self.pages_.empty()) return;
         const int current = self.IndexOfPage(self.CurrentPage);
         // Wraps after the last page: with three pages, index 2 gives 3 % 3 = 0. Without a current
         // page the index is -1, which gives the first page.
         self.ShowPage(self.pages_[size_t(current + 1) % self.pages_.size()].Name);
       }},
  };
  kSubjects.Dispatch(FoldCase(subject), *this, message);
  return true;
}

void TPagesControl::PaintControl(const Rect& clip) {
  if (pages_.empty()) TBaseControl::PaintControl(clip);
}
