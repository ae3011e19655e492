#pragma once
// The shared main() of the three AAF import tools.

#include "daw/AafImport.h"

namespace ravelto::daw {

int aafImportMain(AafDaw daw, const char* toolName, int argc, char** argv);

}  // namespace ravelto::daw
