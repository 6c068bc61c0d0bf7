// Building a container from a list file.
#pragma once

#include "kesto/format.hpp"
#include "kesto/outcome.hpp"
#include "kesto/progress.hpp"

// Writes the container `kesto_name` from the files that `list_name` lists
// (`list_name` may be null), and puts it in place only once it is whole.
kesto::Outcome build_kesto(LPBYTE kesto_name, LPBYTE list_name, const kesto::ProgressSink& progress = {});
