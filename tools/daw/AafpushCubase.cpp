// aafpush-cubase: imports an AAF file into a running Cubase or Nuendo through its menus.
#include "daw/AafMain.h"

int main(int argc, char** argv) {
    return ravelto::daw::aafImportMain(ravelto::daw::AafDaw::cubase, "aafpush-cubase", argc, argv);
}
