// The vantel program: archives the diary's past months on drive A:.
#include "driver/vantel.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
    dos::start_console();
    return vantel_main(argc, argv);
}
