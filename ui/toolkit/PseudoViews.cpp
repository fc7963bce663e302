#include "ui/toolkit/PseudoViews.h"

#include "core/HostTime.h"

namespace zelo {

bool PseudoViewsActive = false;

void UpdatePseudoViewsActive() { PseudoViewsActive = !OSVersionAtLeast10_14(); }

}  // namespace zelo
