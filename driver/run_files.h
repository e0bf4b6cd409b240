// The files of a run: the diary, and the files a run makes of its own on
// drive A: and beside the diary's file, by name, with the sizes of the
// names and records the run works with. The steps of a run, and every state
// its files can be left in with what the next run does, are in recovery.h.
#pragma once

#include <cstddef>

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
inline constexpr char new_diary_name[] = "VANTEL.NEW";

// The old diary, kept beside the diary's file under a second name from the
// commit until what was written to it meanwhile is in the new diary.
inline constexpr char old_diary_name[] = "VANTEL.OLD";

// The longest DOS path of the diary's file that a run works with, its NUL
// counted; and of a name beside it (the diary's folder and a short name).
inline constexpr std::size_t diary_path_size = 300;
inline constexpr std::size_t beside_path_size = diary_path_size + 20;

// A run's id: this many hex digits, in the record and the journal.
inline constexpr std::size_t run_id_digits = 16;

// The journal's first line: the mark, the run's id, CR LF. A journal of
// this size or less names nothing.
inline constexpr char journal_mark[] = "vantel journal 2 ";
inline constexpr std::size_t journal_header_size = sizeof journal_mark - 1 + run_id_digits + 2;

// The pieces the diary is read in, as fgets with a buffer of piece_size + 1
// gives them: at most this many characters, up to and including a newline.
inline constexpr std::size_t piece_size = 99;

// Room for an archive's DOS name, "a:M-2147483648Y-2147483648.DRY" at the
// longest.
inline constexpr std::size_t archive_name_size = 32;
