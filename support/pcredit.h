// The credit notice.
#pragma once

// Clears the screen and prints the five-line notice on standard output, with
// `prog` as the title (printed as it stands, never read as a format).
void pcredit(const char* prog);
