/*
 * Makes the probe a loadable COM server whose one class is TContentProbe.
 */
#include "portal/content/common/tests/probe/content_probe.h"

namespace {
constexpr CLSID CLSID_ContentProbe = solvan::com::MakeGuid(kContentProbeId);
}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TContentProbe, CLSID_ContentProbe, "Content Probe", "")
