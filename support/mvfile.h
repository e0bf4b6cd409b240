// Moving a text file by copying its lines.
#pragma once

// Moves the text file `origfile` to `newfile` (DOS paths of at most 29
// characters) by copying it through text streams, then deleting the source.
// Results:
//   0  moved: the target holds the copy, on disk, and the source is gone
//   1  the source does not exist, or a path is invalid or too long
//   2  a file that is not read-only, or a folder, stands at the target
//   3  the source cannot be opened for reading
//   4  the target cannot be created (a read-only file stands there, say)
//   5  the copy failed midway: the source is kept, the partial target removed
//   6  the copy is complete and on disk, but the source cannot be deleted
// With 1 to 5 the source is unchanged and no file stands newly at the target.
short mvfile(const char* origfile, const char* newfile);

// The copy that mvfile makes, with the same checks and results 0 to 5, but
// keeping the source: on 0 the target holds the copy, on the disk. When
// `like` is given, the target is created with that file's permission bits
// (the umask applying) and has its owner, group and permissions from before
// its first byte; when it cannot have them, 5.
short copyfile(const char* origfile, const char* newfile, const char* like = nullptr);
