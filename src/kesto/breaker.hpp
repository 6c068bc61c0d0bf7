// Breaking a container into its member files.
#pragma once

#include "kesto/format.hpp"
#include "kesto/outcome.hpp"
#include "kesto/progress.hpp"

// Writes every member of the container `kesto_name` to a file under its
// stored name, beneath the current directory.
kesto::Outcome break_kesto(LPBYTE kesto_name, const kesto::ProgressSink& progress = {});
