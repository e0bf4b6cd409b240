// The current month and year stamp.
#pragma once

// The current month as two digits ("01" to "12") and the last two digits of
// the current year ("92", "05", "00"), each followed by a NUL. Empty until
// get_date has run.
extern char MONTH[3];
extern char YEAR[3];

// Reads the system date once and fills MONTH and YEAR.
void get_date();
