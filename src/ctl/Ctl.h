#pragma once

#include "ctl/Command.h"
#include "ctl/Remote.h"

#include <QStringList>
#include <QTextStream>

namespace halvora::ctl {

/// Runs one halvora-ctl command line (the arguments after the program name) against `remote`,
/// writing results to `out` and messages to `err`. Returns the exit status.
ExitCode run(const QStringList& args, Remote& remote, QTextStream& out, QTextStream& err);

/// "55%": a linear volume as the panel labels it, rounded with halves away from zero.
QString percentText(double volume);
/// "center", "30% left", "100% right": the balance as the panel's label rounds it.
QString balanceText(double balance);

} // namespace halvora::ctl
