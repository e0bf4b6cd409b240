// The files of a run: the diary, and the files a run makes of its own on
// drive A: and beside the diary's file, with every state they can be left in.
//
// Drive A: is removable and shared, and not trusted: what decides is on the
// diary's side, in the run's record beside the diary's file, which only the
// diary's owner can write and nobody else can read.
//
// A run moves through these, on the disk, in this order:
//
//   1. a:VANTEL.JNL is created with its first line, "vantel journal 2 <id>";
//      then VANTEL.RUN beside the diary's file: the run's record, with the
//      id, a key, and drive A:'s identity.
//   2. Undo records go into the journal, each signed with the key and on
//      the disk before the file it names is first written: an archive's
//      length, or -1 for a file the run creates (an archive, a:ndiary.tmp,
//      VANTEL.NEW).
//   3. The archives grow; a:ndiary.tmp receives the lines that stay;
//      VANTEL.NEW beside the diary's file is made from it.
//   4. The commit: the record, rewritten as VANTEL.RCD with the diary as
//      read and VANTEL.NEW as made (device, inode, size, checksum), is
//      renamed over VANTEL.RUN in one step.
//   5. VANTEL.NEW is renamed over the diary's file.
//   6. a:ndiary.tmp, a:VANTEL.JNL, then VANTEL.RUN are deleted.
//
// What a stopped run leaves, and what the next run does with it, before it
// does anything else:
//
//   beside the diary         drive A:                  the next run
//   ----------------------   -----------------------   ----------------------
//   no record                no journal                runs
//   no record                a journal of its first    deletes it; runs
//                            line alone (or part)
//   no record                any other journal         refuses: another
//                                                      diary's, or planted
//   a record, not committed  its journal (same id,     undoes: cuts every
//                            every record signed)      archive back, deletes
//                                                      what the run created;
//                                                      then runs
//   a record, not committed  another journal, or one   refuses, and touches
//                            with a record unsigned    nothing
//   a record, not committed  no journal                refuses: only another
//                                                      hand takes it away
//   a record, committed      anything                  finishes, by identity:
//                                                      VANTEL.NEW renamed over
//                                                      the diary (entries
//                                                      appended since added),
//                                                      or, once it is in
//                                                      place, only the
//                                                      leftovers deleted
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

// The temporary diary, which receives every line that stays.
inline constexpr char temp_diary[] = "a:ndiary.tmp";

// The name of the new diary, written beside the diary's file and then
// renamed over it.
inline constexpr char replacement_name[] = "VANTEL.NEW";

// The old diary, kept beside the diary's file under a second name from the
// commit until what was written to it meanwhile is in the new diary.
inline constexpr char old_diary_name[] = "VANTEL.OLD";
