#pragma once
// The driver moved to the shared test support; this keeps older includes building.
#include "support/ModalDriver.h"
