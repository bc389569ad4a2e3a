#include "platform/oleauto/oleauto.h"
