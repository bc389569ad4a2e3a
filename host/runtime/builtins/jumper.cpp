/*
 * Acts on "command" messages that should move the user somewhere. The constructor collects the
 * actions that have a jump target, and HandleMessage compares each command with that collection
 * and with two fixed words. Results leave as broadcasts or through the replaceable BringToFront
 * function. The subscription to "command" is decided once, at "plugin.loaded", from what the
 * constructor found.
 */
#include "host/runtime/builtins/jumper.h"

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/bus/message.h"
#include "foundation/plugin_kit/subject_table.h"
#include "platform/ui/application.h"

using solvan::oleauto::Variant;
using solvan::text::FoldCase;
using solvan::text::Trim;
using solvan::bus::MessageValueText;
using solvan::builtins::BringApplicationWindowToFront;
using solvan::builtins::BroadcastFrom;
using solvan::builtins::ForEachInputAction;
using solvan::builtins::MessageSubject;
using solvan::builtins::MessageText;
using solvan::builtins::UpperText;

TJumperBuiltin::TJumperBuiltin(IConfiguration* configuration)
    : TPlugin("BuiltIns.Jumper"), BringToFront(BringApplicationWindowToFront), jumps_(TDictionary::CreateUncounted()) {
  ForEachInputAction(configuration, [this](IAction& action) {
    const std::string target = action.Get_Jumptarget();
    // Actions without a target are left out, so JumpCount being zero means there is nothing to
    // jump to.
    if (!target.empty()) jumps_->SetValue(action.Get_Name(), Variant(target));
  });
}

TJumperBuiltin::~TJumperBuiltin() = default;

std::string TJumperBuiltin::JumpTarget(const std::string& action) const {
  const Variant* v = jumps_->FindValue(action);
  return v ? MessageValueText(*v) : std::string();
}

int TJumperBuiltin::JumpCount() const { return jumps_->Count(); }

HRESULT TJumperBuiltin::HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  return Safe(
      [&] {
        *continue_delivery = VARIANT_TRUE;
        using Self = TJumperBuiltin;
        // These handlers return nothing: delivery was set to continue before the dispatch,
        // whichever of them runs.
        static const solvan::kit::SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
            {"plugin.loaded",
             [](Self& self, ISolvanMessage*) {
               // Without a single jump target no mask is added, and the "command" handler then
               // returns at once, for "FOCUS" and "SHOW" too.
               if (self.jumps_->Count() > 0) self.SubjectMasks().Add("command");
             }},
            {"command",
             [](Self& self, ISolvanMessage* m) {
               if (self.SubjectMasks().Empty()) return;
               // Trimming and upper-casing let " focus " match the fixed word "FOCUS" below.
               const std::string command = UpperText(Trim(MessageText(m, "command")));
               const std::string target = self.JumpTarget(command);
               // The jump does not exclude the fixed words: an action named "FOCUS" that has a
               // target broadcasts the jump and then raises the window.
               if (!target.empty()) BroadcastFrom(self, "system.jump", {{"target", Variant(target)}});
               if (command == "FOCUS") {
                 if (self.BringToFront) self.BringToFront();
               } else if (command == "SHOW") {
                 BroadcastFrom(self, "system.unhide");
               }
             }},
        };
        kSubjects.Dispatch(FoldCase(MessageSubject(message)), *this, message);
      },
      continue_delivery);
}

bool solvan::builtins::BringApplicationWindowToFront() { return solvan::ui::BringApplicationToFront(); }
