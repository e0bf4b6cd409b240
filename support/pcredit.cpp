// Shows who to thank for the program, on a cleared screen.
#include "support/pcredit.h"

#include <cstdio>

#include "platform/dos.h"

void pcredit(const char* prog) {
    dos::clrscr();
    std::printf("If you find %s,\n", prog);
    std::printf("useful, please send $5.00 to:\n");
    std::printf("\tQuillmere Software Co.\n");
    std::printf("\t41 Juniper Row\n");
    std::printf("\tEastbrook Vale, EV 10101\n");
    std::fflush(stdout);
}
