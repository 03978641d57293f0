#pragma once

#include "audio/engine/TapError.h"

#include <QString>

namespace halvora::controller {

/// What the user reads when a tap or a recording cannot be set up: the step's name and the
/// pattern "%1 failed (OSStatus %2)", both in the interface language, the status as a signed
/// decimal number. The engine's own English form (TapError::description) stays for the log.
QString tapErrorText(const engine::TapError& error);

} // namespace halvora::controller
