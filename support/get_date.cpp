// Stamps the current month and year into MONTH and YEAR as two-digit texts.
#include "support/get_date.h"

#include "platform/dos.h"

char MONTH[3];
char YEAR[3];

void get_date() {
    dos::date d{};
    dos::getdate(&d);

    if (d.da_mon < 10) {
        char tmpstr[3];
        MONTH[0] = '0';
        if (dos::itoa(d.da_mon, tmpstr, sizeof tmpstr, 10) != nullptr) MONTH[1] = tmpstr[0];
    } else {
        dos::itoa(d.da_mon, MONTH, sizeof MONTH, 10);
    }

    // The last two digits of the year, with a leading zero; for a four-digit
    // year this is the text from its third character on.
    int year = d.da_year % 100;
    if (year < 0) year = -year;
    YEAR[0] = static_cast<char>('0' + year / 10);
    YEAR[1] = static_cast<char>('0' + year % 10);
    YEAR[2] = '\0';
}
