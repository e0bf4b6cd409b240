// The files of a run: the diary, and the files a run makes of its own on
// drive A: and beside the diary's file, with every state they can be left in.
//
// A run moves through these, on the disk, in this order:
//
//   1. a:VANTEL.JNL is created: undo records, each on the disk before the file
//      it names is first written (an archive's length, or -1 for a file the
//      run creates: an archive, a:ndiary.tmp, VANTEL.NEW).
//   2. The archives grow; a:ndiary.tmp receives the lines that stay;
//      VANTEL.NEW beside the diary's file is made from it.
//   3. The commit: the record, written as a:VANTEL.CMT, is renamed over
//      a:VANTEL.JNL in one step.
//   4. VANTEL.NEW is renamed over the diary's file.
//   5. a:ndiary.tmp, then a:VANTEL.JNL (the record) are deleted.
//
// What a stopped run leaves, and what the next run does with it, before it
// does anything else:
//
//   drive A: holds              diary's folder holds     the next run
//   ------------------------    ---------------------    ---------------------
//   none of the run's files     the diary                runs
//   VANTEL.JNL of undo records  the diary, as it was;    undoes: cuts every
//   (maybe VANTEL.CMT), grown   maybe a VANTEL.NEW       archive back, deletes
//   archives, maybe ndiary.tmp                           what the run created;
//                                                        then runs
//   VANTEL.JNL that is the      the diary as read, or    finishes: VANTEL.NEW
//   record; ndiary.tmp;         with entries appended;   (made again from
//   the archives complete       VANTEL.NEW, whole or     ndiary.tmp if need
//                               not                      be), the appended
//                                                        entries added, over
//                                                        the diary; then runs
//   the record, maybe           the new diary            deletes what is left;
//   ndiary.tmp                                           then runs
//   ndiary.tmp, no journal      any                      refuses: the file may
//   (not left by this version)                           hold the only copy of
//                                                        the kept lines
//   a journal or record that    any                      refuses, and leaves
//   is not this program's                                it as it is
#pragma once

// The diary, as the program names it.
inline constexpr char diary_path[] = "c:\\system\\diary.dry";

// The undo journal, and in its place after the commit, the commit record.
inline constexpr char journal_path[] = "a:VANTEL.JNL";

// Where the commit record is written before it is renamed over the journal.
inline constexpr char record_draft[] = "a:VANTEL.CMT";

// The temporary diary, which receives every line that stays.
inline constexpr char temp_diary[] = "a:ndiary.tmp";

// The name of the new diary, written beside the diary's file and then
// renamed over it.
inline constexpr char replacement_name[] = "VANTEL.NEW";
