// Shows who to thank for the program, on a cleared screen.
#include "support/pcredit.h"

#include <cstdio>

#include "platform/dos.h"

void pcredit(const char* prog) {
    dos::clrscr();
    dos::printf("If you find %s,\n", prog);
    dos::printf("useful, please send $5.00 to:\n");
    dos::printf("\tQuillmere Software Co.\n");
    dos::printf("\t41 Juniper Row\n");
    dos::printf("\tEastbrook Vale, EV 10101\n");
    std::fflush(stdout);
}
