// Painting of the guide: the header band and one row per channel.
#include "host/controls/epg/epg_control.h"

void TEPGControl::PaintHeader(solvan::gfx::Graphics& /*graphics*/) {}

void TEPGControl::PaintItem(solvan::gfx::Graphics& /*graphics*/, int /*column*/, bool /*selected*/,
                            const Rect& /*rect*/, int row) {
  LoadRowPrograms(row);
}
