/*
 * Holds the one registered implementation, unowned, and answers with the built-in defaults while
 * the pointer is null.
 */
#include "ui/toolkit/EditingServices.h"

namespace zelo {

namespace {
EditingServices gNone;
EditingServices* gServices = nullptr;
}  // namespace

void SetEditingServices(EditingServices* services) { gServices = services; }
EditingServices& Editing() { return gServices ? *gServices : gNone; }

}  // namespace zelo
