// aafpush-reaper: imports an AAF file into a running REAPER through its menus.
#include "daw/AafMain.h"

int main(int argc, char** argv) {
    return ravelto::daw::aafImportMain(ravelto::daw::AafDaw::reaper, "aafpush-reaper", argc, argv);
}
