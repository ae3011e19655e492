// aafpush-studio-one: imports an AAF file into a running Studio One through its menus.
#include "daw/AafMain.h"

int main(int argc, char** argv) {
    return ravelto::daw::aafImportMain(ravelto::daw::AafDaw::studioOne, "aafpush-studio-one", argc, argv);
}
