// A stand-in for the video screen in the auto-play tests: it subscribes to
// the standard action that plays a DVD, as the video screen does, and says
// what it received as "video-screen.heard" with the action's "file".
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "platform/com/com_server.h"

using solvan::kit::FoldedSubject;
using solvan::kit::PluginBase;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

constexpr CLSID CLSID_VideoScreenFixture = solvan::com::MakeGuid("{71507FD6-44B5-4D03-A912-8D6CDE3DE58B}");

const PropertyTable kProperties{};

class TVideoScreenFixture final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TVideoScreenFixture() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TVideoScreenFixture;
    static const SubjectTable<bool (*)(Self&, ISolvanMessage*)> kSubjects{
        {"plugin.loaded", [](Self& self, ISolvanMessage*) {
           OleCheck(self.System()->AddSubjectMask("standard-action.video.play-dvd"));
           return false;
         }},
        {"standard-action.video.play-dvd", [](Self& self, ISolvanMessage* m) {
           self.Send("video-screen.heard", {{"file", Variant(TextValue(m, "file"))}});
           return false;
         }},
    };
    return kSubjects.Dispatch(FoldedSubject(message), *this, message);
  }
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TVideoScreenFixture, CLSID_VideoScreenFixture, "Video Screen Fixture", "")
