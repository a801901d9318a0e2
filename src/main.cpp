// melkon: converts one ZMD file to a Standard MIDI File of format 1.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/interrupt.h"
#include "driver/program.h"

int main(int argc, char** argv) {
    // The diagnostics stream is buffered like standard output (a line at a
    // time on a terminal); the Console keeps the two in order.
    std::setvbuf(stderr, nullptr, isatty(STDERR_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    // The messages follow the character set of the user's locale: UTF-8
    // terminals get UTF-8, every other one the code page 932 bytes. Only the
    // name of the character set is wanted; the C locale is put back so that
    // nothing else the program does depends on the environment.
    // A locale that is named but not installed cannot be set; its name still
    // says which character set the terminal uses.
    const bool utf8 = std::setlocale(LC_CTYPE, "") ? melkon::codeset_is_utf8(nl_langinfo(CODESET))
                                                  : melkon::locale_name_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                                                               std::getenv("LANG"));
    std::setlocale(LC_CTYPE, "C");
    // A run stopped by a signal removes the temporary files it was writing.
    melkon::remove_temporary_files_on_signals();
    std::vector<std::string> args(argv + 1, argv + argc);
    melkon::Conversion conv;
    conv.con.utf8 = utf8;
    return melkon::run_program(conv, args);
}
