/*
 * Turns a mouse press on a round pad into a command message for the owning screen. BuildRegions
 * lays out five paths, a disc and four ring segments, which both the hit test and the painting
 * use. They are rebuilt on a resize, or on first use if none has come yet.
 */
#include "host/controls/touchbar/touchbar_control.h"

#include <algorithm>

#include "host/runtime/bus/message.h"
#include "host/screens/controls/control_screen.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace gfx = solvan::gfx;
namespace ui = solvan::ui;

namespace {

// The order is that of the paths: the disc first, then the segments in the order of their arcs.
// Change them together.
constexpr const char* kCommands[5] = {"SELECT", "UP", "RIGHT", "DOWN", "LEFT"};

// Outer arc start and inner arc start of the up, right, down and left segments
// (degrees clockwise from the x axis); the outer sweeps 90, the inner -90 back.
constexpr float kSegmentArcs[4][2] = {{225, 315}, {-45, 45}, {45, 135}, {135, 225}};

}  // namespace

TTouchBarControl::TTouchBarControl(ui::Control* owner, std::unique_ptr<TDictionary> properties, TResourceStack* stack)
    : TBaseControl(owner, std::move(properties), stack) {
  TypeName = "touchbar";
}

void TTouchBarControl::BuildRegions() {
  for (auto& path : paths_) path.Reset();
  const gfx::RectF client = GetClientGPRect();
  // A control of 200 x 100 gives side 100, d 96 and inset 24: the outer circle spans 2 to 98, the
  // disc 26 to 74.
  const int side = std::min(int(client.width), int(client.height));
  const int d = side - 4;
  // Set before the early return, so a control too small for a pad keeps its empty paths and is not
  // rebuilt on every call.
  built_ = true;
  if (d <= 0) return;
  const gfx::RectF outer{2, 2, float(d), float(d)};
  const int inset = d / 4;
  const gfx::RectF inner{float(2 + inset), float(2 + inset), float(d - 2 * inset), float(d - 2 * inset)};
  paths_[0].AddEllipse(inner);
  for (int i = 0; i < 4; ++i) {
    gfx::GraphicsPath& segment = paths_[size_t(i) + 1];
    segment.AddArc(outer, kSegmentArcs[i][0], 90);
    segment.AddArc(inner, kSegmentArcs[i][1], -90);
    segment.CloseFigure();
  }
}

std::string TTouchBarControl::CommandAt(Point point) {
  if (!built_) BuildRegions();
  // The disc is tested first and so wins on the edge it shares with the segments.
  for (size_t i = 0; i < paths_.size(); ++i)
    if (paths_[i].IsVisible(float(point.x), float(point.y))) return kCommands[i];
  return {};
}

void TTouchBarControl::MouseDown(const ui::MouseEvent& event) {
  TBaseControl::MouseDown(event);
  const std::string command = CommandAt(event.pos);
  // A press outside the regions, or without an owning screen, sends nothing.
  if (command.empty() || OwnerScreen() == nullptr) return;
  solvan::controls::TControlScreen* screen = OwnerScreen();
  ComPtr<ISolvanMessage> m = screen->NewScreenMessage("command");
  OleCheck(m->put_Values(Variant("command"), Variant(command)));
  OleCheck(m->SendTo(static_cast<int32_t>(screen->ScreenHandle())));
}

void TTouchBarControl::Resized() {
  TBaseControl::Resized();
  built_ = false;
  BuildRegions();
}

void TTouchBarControl::PaintControl(const Rect& clip) {
  std::unique_ptr<gfx::Graphics> g = BeginPaint(clip, true);
  if (g) {
    try {
      if (!built_) BuildRegions();
      g->SetSmoothingMode(gfx::SmoothingMode::HighQuality);
      const gfx::Pen pen(0xFFFFFFFFu, 4);
      for (const auto& path : paths_) g->DrawPath(pen, path);
    } catch (...) {
      FlushPaint(std::move(g), clip);
      throw;
    }
  }
  FlushPaint(std::move(g), clip);
}
