#pragma once
// The shared main() of the three AAF import tools.

#include "aaf_import.h"

namespace ravelto::daw {

int aafImportMain(AafDaw daw, const char* toolName, int argc, char** argv);

}  // namespace ravelto::daw
