// The purge run sequence: the whole program from the start-up checks to the
// credit notice.
#pragma once

// Runs the purge once. Arguments are not taken; the status is always 0.
int vantel_main();

// The work of a run, from the start-up checks to the diary's replacement,
// without the pause and the credit notice. Ends the program itself on the
// failures that end a run early.
void purge_diary();
