// The files of a run: the diary, and the files a run makes of its own on
// drive A: and beside the diary's file, with every state they can be left in.
//
// Drive A: is removable and shared, and not trusted: what decides is on the
// diary's side, in the run's record beside the diary's file, which only the
// diary's owner can write and nobody else can read.
//
// A run moves through these, on the disk, in this order, waiting for the
// disk only where a later step needs an earlier one there first (flushes
// issued together are one wait):
//
//   1. a:VANTEL.JNL is created with its first line, "vantel journal 2 <id>",
//      and VANTEL.RCD beside the diary's file with the run's record: the
//      id, a key, drive A:'s identity and the device and inode of the
//      diary's file as the run opened it (the old diary's, below); both on
//      the disk, A:'s folder with them, in one wait; then the draft renamed
//      over VANTEL.RUN and the folder forced.
//   2. The diary is read once. What its pieces give is held back, up to a
//      bound, before it is written: undo records for the files it is bound
//      for go into the journal together, each signed with the key, in one
//      write and one flush, before any of those files is first written: an
//      archive's length, or -1 for a file the run creates (an archive,
//      VANTEL.NEW beside the diary's file).
//   3. The archives grow; VANTEL.NEW receives the lines that stay, its
//      checksum taken as it is written. At the end of the read, what follows
//      the diary's end mark is looked at: data there undoes the run. The
//      diary is looked at (still the file read, unchanged).
//   4. The commit: the record, rewritten as VANTEL.RCD with the diary as
//      read and VANTEL.NEW as made (device, inode, size, checksum), goes to
//      the disk with every archive written, VANTEL.NEW and both folders, in
//      one wait; the diary's file given a second name, VANTEL.OLD, beside
//      it; VANTEL.RCD renamed over VANTEL.RUN in one step; the folder forced,
//      which puts the second name and the commit on the disk together. (A
//      file system without hard links, FAT, takes no second name: the run
//      goes on without VANTEL.OLD, and nothing is carried.)
//   5. A last look: the diary's name, and VANTEL.OLD, still give the file
//      read, unchanged. If not, the commit is taken back (the record
//      rewritten as not committed, the same way), VANTEL.OLD deleted, and
//      the run undone.
//   6. VANTEL.NEW is renamed over the diary's file. The old file lives on
//      as VANTEL.OLD: bytes that the diary application wrote to it after
//      the last look, through a handle it held or by its name, are there.
//   7. The carry: while VANTEL.OLD is longer than what is in the new diary
//      and begins with the bytes read, the record is rewritten with "carry
//      <the new diary's size> <from> <to>", then VANTEL.OLD's bytes from
//      <from> to <to> are appended to the new diary. A change of the old
//      diary other than an append leaves it as it is, kept for the user,
//      and the run ends on it, its other files deleted.
//   8. VANTEL.OLD and a:VANTEL.JNL (and an a:ndiary.tmp of an older
//      version's run) are deleted, both folders forced in one wait, checked;
//      then VANTEL.RUN is deleted and its folder forced.
//
// What a stopped run leaves, and what the next run does with it, before it
// does anything else (VANTEL.OLD is the run's own when it is a regular file
// of the device and inode that the record names):
//
//   beside the diary         drive A:                  the next run
//   ----------------------   -----------------------   ----------------------
//   no record                no journal                runs
//   no record                a journal of its first    deletes it; runs
//                            line alone (or part)
//   no record                any other journal         refuses: another
//                                                      diary's, or planted
//   no record, VANTEL.OLD    anything                  refuses: the old text
//                                                      kept after a change
//                                                      that was no append,
//                                                      or someone's file
//   a record, not committed  its journal (same id,     undoes: cuts every
//   (VANTEL.OLD, if there,   every record signed)      archive back, deletes
//   the run's own)                                     what the run created
//                                                      and VANTEL.OLD; then
//                                                      runs
//   a record, not committed  another journal, or one   refuses, and touches
//                            with a record unsigned    nothing
//   a record, not committed  no journal                refuses: only another
//                                                      hand takes it away
//   a record, committed,     anything                  finishes, by identity:
//   VANTEL.OLD the run's                               VANTEL.NEW renamed over
//   own or none                                        the diary (VANTEL.OLD
//                                                      made again first, if
//                                                      the diary is the file
//                                                      read and it is gone;
//                                                      an editor's copy gets
//                                                      its appended entries
//                                                      first); or, once it is
//                                                      in place, the carry
//                                                      from VANTEL.OLD (what a
//                                                      carry line says was
//                                                      begun, finished as the
//                                                      new diary's bytes
//                                                      tell), then the
//                                                      deletions
//   a record, VANTEL.OLD     anything                  refuses, and touches
//   not the run's own                                  nothing
//   any record               another drive A:          refuses: asks for the
//                                                      floppy of that run
//   no record                a:ndiary.tmp, no journal  refuses: left by an
//                                                      older version, it may
//                                                      hold the only copy of
//                                                      the kept lines
#pragma once

// The diary, as the program names it.
inline constexpr char diary_path[] = "c:\\system\\diary.dry";

// The undo journal on drive A:.
inline constexpr char journal_path[] = "a:VANTEL.JNL";

// The run's record beside the diary's file, and its draft.
inline constexpr char run_record_name[] = "VANTEL.RUN";
inline constexpr char run_record_draft[] = "VANTEL.RCD";

// The temporary diary of older versions, which received every line that
// stays before the new diary was made from it. This version writes none: it
// only deletes one that a run of an older version left with its journal,
// and refuses to run over one left without.
inline constexpr char temp_diary[] = "a:ndiary.tmp";

// The name of the new diary, written beside the diary's file and then
// renamed over it.
inline constexpr char replacement_name[] = "VANTEL.NEW";

// The old diary, kept beside the diary's file under a second name from the
// commit until what was written to it meanwhile is in the new diary.
inline constexpr char old_diary_name[] = "VANTEL.OLD";
