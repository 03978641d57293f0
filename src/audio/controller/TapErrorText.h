#pragma once

#include "audio/engine/TapError.h"

#include <QString>

namespace halvora::controller {

/// What the user reads when a tap or a recording cannot be set up: what could not be done, in
/// words and in the interface language. The platform's status code is for diagnosis only: the
/// engine's English form (TapError::description) keeps it for the log.
QString tapErrorText(const engine::TapError& error);

} // namespace halvora::controller
