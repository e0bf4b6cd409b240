// The purge run sequence: the whole program from the start-up checks to the
// credit notice.
#pragma once

// Runs the purge once. Arguments are not taken; the status is always 0.
int vantel_main();
