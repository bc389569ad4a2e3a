// The interface objects of the file browser and the folder chooser.
#pragma once

#include "interfaces/host.h"

class TFileBrowserControl;
class TFoldersControl;

namespace solvan::controls {

solvan::com::ComPtr<ISolvanControl> NewFileBrowserInterface(TFileBrowserControl* control);
solvan::com::ComPtr<ISolvanControl> NewFoldersInterface(TFoldersControl* control);

}  // namespace solvan::controls
